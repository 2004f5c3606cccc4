#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/LayoutInfo.h"
#include "ObjectLayout/BasePointer.h"
#include "ObjectLayout/Pointer.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// What parsing an object record yields; the key stack decides which fields it carries.
struct LayoutObjectRecord
{
    std::optional<FileId> fileId;
    std::optional<Version> version;
    boost::uuids::uuid physId{};
    std::uint8_t type = 0;
    std::optional<std::uint32_t> first;
    std::optional<std::uint32_t> second;
};

namespace ObjectLayout {

// The layout records of files for one key stack: root pointers, base pointers and the object
// records that mark the objects of a layout for collection. Immutable after construction; used
// from any thread without locks.
class LayoutKvHelperBase
{
public:
    virtual ~LayoutKvHelperBase() = default;

    virtual Tuple MakeRootPointerValue(const Pointer& pointer) const = 0;
    virtual Tuple MakeExternalMetadataValue(const BasePointer& basePointer,
                                            const ExternalFileMetadata& metadata) const = 0;
    virtual Tuple MakeBasePointerKey(const FileId& id) const = 0;
    virtual Tuple MakeBasePointerValue(const BasePointer& basePointer) const = 0;
    virtual std::optional<Pointer> ParseRootPointerValue(const ConstTuple& value) const = 0;
    virtual LayoutInfo ParseLayoutValue(const ConstTuple& value) const = 0;
    // Merges one layout record into the info.
    virtual void ParseLayoutRecord(const ConstTuple& key, const ConstTuple& value,
                                   LayoutInfo& info) const = 0;
    // Every object record, or those from the resume key on.
    virtual TupleRange MakeScanRange(const ConstTuple& resumeKey) const = 0;
    virtual Tuple MakeRootPointerKey(const FileId& id) const = 0;
    virtual TupleRange MakeLayoutRange(const FileId& id) const = 0;
    virtual bool IsRootPointerKey(const ConstTuple& key) const = 0;
    virtual bool IsObjectRecordKey(const ConstTuple& key) const = 0;
    virtual FileId GetFileId(const ConstTuple& key) const = 0;
    virtual Tuple MakeObjectRecordKey(const FileId& id, const Pointer& pointer) const = 0;
    virtual Tuple MakeObjectIdKey(const boost::uuids::uuid& physId) const = 0;
    virtual Tuple MakeObjectRecordValue(const Pointer& pointer) const = 0;
    virtual LayoutObjectRecord ParseObjectRecord(const ConstTuple& key,
                                                 const ConstTuple& value) const = 0;
    // A predicate for the keys whose changes concern layouts; it stays valid after the helper is
    // destroyed.
    virtual std::function<bool(const ConstTuple&)> GetLayoutNotificationFilter() const = 0;
};

} // namespace ObjectLayout

// The helper of the filespace version's key stack: ObjectLayout::V3::LayoutKvHelper for key stack
// 1, else an ObjectLayout::LayoutKvHelper. An unset version (0) is first replaced by the
// process's filespace version. Throws AssertionFailedException when both are unset and
// FilespaceVersionException "Unable to construct keystack from filespace version" for a version
// without a key stack.
std::unique_ptr<ObjectLayout::LayoutKvHelperBase> CreateLayoutKvHelper(FilespaceVersion version);

// The name of a physical object: the prefix, "/" and the 36-character UUID text; the UUID text
// alone for an empty prefix.
std::string MakeObjectName(const boost::uuids::uuid& physId, const std::string& prefix);
