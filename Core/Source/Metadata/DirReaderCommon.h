#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "Metadata/DirReaderBase.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class FileAttributeKvHelperWrapperBase;
class Logger;
class FileMetadataKvHelperBase;
class FileSystemInternal;
class FsCryptoContextBase;
class NodeKvHelper;
class RawFileSystemManagerBase;

// The two listings of a directory reader over the parts of an entry that every filespace
// version stores alike (metadata, owner and mode, extended attributes); the version's reader
// parses the forward value and decrypts the name. Holds only pointers to objects of the
// file-system actor, which must outlive it.
class DirReaderCommon : public DirReaderBase
{
public:
    // A page row whose stored form cannot be read: left out of the page, not a failure of it.
    class CorruptedMetaValue : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // snapshotId is the file system's snapshot (-1 live), nodeId this client's node. The crypto
    // context may be null: the whole listing then keeps the stored names and no keys. metaStore
    // serves MetaStoreBase.
    DirReaderCommon(std::int32_t snapshotId, NodeId nodeId, FsCryptoContextBase* cryptoContext,
                    const FileMetadataKvHelperBase* metadataHelper,
                    const FileAttributeKvHelperWrapperBase* attributeHelper,
                    FileSystemInternal* fileSystem, RawFileSystemManagerBase* rawManager,
                    const NodeKvHelper* nodeHelpers, ActorRef metaStore);

    ReadDirResult ReadDirPartial(const FileId& directory, Tuple cursor,
                                 std::uint64_t maxEntries) override;
    DirListing ReadDir(const FileId& directory) override;

    // The entry of one "ReadDir" row: ParseEntry, then metadata, owner and mode, attributes.
    FsEntry MakeFsEntry(const ConstTuple& key, const ConstTuple& value,
                        const SecureString& directoryKey);
    // Size and times from the row's metadata value; nothing for a row without one. Throws
    // CorruptedMetaValue when it cannot be decoded, std::out_of_range instead for a directory.
    void FillEntryMetadata(FsEntry* entry, const ConstTuple& key, const ConstTuple& value) const;
    // Owner and mode from the row's decrypted "$zr.g" and "$zr.c" values, else the defaults: the
    // mode by type and the process's user and group.
    void FillOwnerAndMode(FsEntry* entry, const ConstTuple& value);
    // The row's extended attributes, decrypted, in key order.
    void FillExtendedAttributes(FsEntry* entry, const ConstTuple& value);
    // Owner and mode from the plain (mode tuple, owner tuple) pair; a missing or null part takes
    // the default.
    void ParseOwnerAndMode(FsEntry* entry, const Tuple& ownerAndMode);

protected:
    const std::int32_t snapshotId;
    const NodeId nodeId;
    FsCryptoContextBase* const cryptoContext;
    const FileMetadataKvHelperBase* const metadataHelper;
    const FileAttributeKvHelperWrapperBase* const attributeHelper;
    FileSystemInternal* const fileSystem;
    RawFileSystemManagerBase* const rawManager;
    const NodeKvHelper* const nodeHelpers;
    const ActorRef metaStore;

    // "Metadata.DirReader".
    static const Logger& GetLogger();

private:
    // The page's entries as the store's rows give them; withoutMetadata gets, for each entry,
    // whether its row came without a metadata value.
    ReadDirResult ReadDirRows(const FileId& directory, Tuple cursor, std::uint64_t maxEntries,
                              std::vector<bool>* withoutMetadata);
    // Size and times of the entries marked in withoutMetadata from the file system's own view
    // (as the whole listing takes them); an entry that it does not know either is left out.
    void CompleteFromFileSystem(std::vector<FsEntry>* entries,
                                const std::vector<bool>& withoutMetadata) const;
    // The decrypted bytes of one stored attribute value of the entry.
    std::string DecryptAttributeValue(const ConstTuple& stored, const FsEntry& entry) const;
};
