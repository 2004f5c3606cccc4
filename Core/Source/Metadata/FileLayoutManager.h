#pragma once

#include "Actors/ActorRef.h"
#include "Actors/MessagePriority.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/LayoutKvHelperBase.h"

#include <functional>
#include <memory>

// Everything but the base-pointer write, which differs between filespace versions. The records are
// built and parsed by the version's layout helper. Holds no state of its own, so calls that
// interleave on the owner's fiber (each store call suspends it) cannot disturb each other.
class FileLayoutManagerCommon : public FileLayoutManagerBase
{
public:
    // Yields the records of a query as the store keeps them, older versions of a key included.
    using IteratorFactory = std::function<std::unique_ptr<TupleIterator>(const KeyRangeQuery&)>;

    // The helper is not owned and must outlive the manager.
    FileLayoutManagerCommon(std::shared_ptr<TupleKeyStore> keyStore,
                            IteratorFactory iteratorFactory,
                            const ObjectLayout::LayoutKvHelperBase& layoutHelper);

    ObjectLayout::Pointer GetRootPointer(const FileId& id,
                                         const std::int32_t& snapshotId) const override;
    LayoutInfo GetLayoutInfo(const FileId& id, const std::int32_t& snapshotId) const override;
    std::vector<ObjectLayout::Pointer> ListRootPointers(const FileId& id) const override;
    void WriteRootPointer(const FileId& id, const ObjectLayout::Pointer& pointer) const override;
    void DeleteLayout(const FileId& id) const override;
    void MarkForGc(const FileId& id, const ObjectLayout::Pointer& pointer) const override;
    Tuple GetLayoutValue(const FileId& id, const std::int32_t& snapshotId) const override;

    // The root pointer of a metadata value: the default pointer for an empty value or one
    // without a root pointer.
    ObjectLayout::Pointer RootPointerOfValue(const ConstTuple& value) const;

protected:
    // One batch holding a single put, committed.
    void PutAndCommit(const ConstTuple& key, const ConstTuple& value) const;
    const ObjectLayout::LayoutKvHelperBase& LayoutHelper() const { return *layoutHelper; }

private:
    std::shared_ptr<TupleKeyStore> keyStore;
    const ObjectLayout::LayoutKvHelperBase* layoutHelper;
    IteratorFactory iteratorFactory;
};

// Filespace versions 11 and later: the base pointer has a record of its own, (2, FileId, 16).
class FileLayoutManager : public FileLayoutManagerCommon
{
public:
    using FileLayoutManagerCommon::FileLayoutManagerCommon;

    // The external-file metadata is not stored from version 11 on.
    void WriteLayoutBasePointer(const FileId& id, const ObjectLayout::BasePointer& basePointer,
                                const ExternalFileMetadata& metadata) const override;
};

namespace V10 {

// Filespace versions 4 to 10: the base pointer travels with the external-file metadata inside the
// metadata record, written as a partial value that keeps the root pointer and the file metadata.
class FileLayoutManager : public FileLayoutManagerCommon
{
public:
    using FileLayoutManagerCommon::FileLayoutManagerCommon;

    // Below filespace version 9 the helper refuses with FilespaceVersionException "Base root
    // pointer is not supported in filespace versions < V9" before anything is written.
    void WriteLayoutBasePointer(const FileId& id, const ObjectLayout::BasePointer& basePointer,
                                const ExternalFileMetadata& metadata) const override;
};

} // namespace V10

// The manager of the filespace version over the metadata store actor, every call sent at the
// priority and awaited on the caller's fiber. An unset version (0) is first replaced by the
// process's filespace version. Versions below 4 get V3::FileLayoutManager, whose iterator
// factory lists the stored records through the same actor and priority. The helper is not owned
// and must outlive the manager.
std::unique_ptr<FileLayoutManagerBase>
CreateFileLayoutManager(ActorRef metaStore, MessagePriority priority,
                        const ObjectLayout::LayoutKvHelperBase& layoutHelper,
                        FilespaceVersion version);
