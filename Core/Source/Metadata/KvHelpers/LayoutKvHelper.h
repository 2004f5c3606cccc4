#pragma once

#include "Metadata/KvHelpers/LayoutKvHelperBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <memory>

namespace ObjectLayout {

// The layout records of key stack 2 and later (filespace version 4 and later): the root pointer is
// element 0 of the global metadata value (2, FileId, 20), the base pointer a record (2, FileId, 16)
// from version 11, and object records (1, FileId, Version ver, UUID physId, uint8 isNotData)
// with (uint32, uint32) values. Delegates to the NodeKvHelper of the same version, which it
// shares with its notification predicates.
class LayoutKvHelper : public LayoutKvHelperBase
{
public:
    explicit LayoutKvHelper(std::shared_ptr<const NodeKvHelper> nodeKvHelper);

    // Every object record, the scan range of an empty resume key. The same for every version from
    // 4 on, so callers that run before the filespace version is known can ask for it.
    static TupleRange MakeObjectRecordsRange();

    // (sub-tuple P, __any_suffix__): written as a partial value, it replaces element 0 only.
    Tuple MakeRootPointerValue(const Pointer& pointer) const override;
    Tuple MakeExternalMetadataValue(const BasePointer& basePointer,
                                    const ExternalFileMetadata& metadata) const override;
    Tuple MakeBasePointerKey(const FileId& id) const override;
    Tuple MakeBasePointerValue(const BasePointer& basePointer) const override;
    std::optional<Pointer> ParseRootPointerValue(const ConstTuple& value) const override;
    LayoutInfo ParseLayoutValue(const ConstTuple& value) const override;
    // A metadata record replaces the root pointer and the external part, and the base pointer
    // unless it carries NoBasePointer; a base-pointer record replaces the base pointer; any other
    // key changes nothing.
    void ParseLayoutRecord(const ConstTuple& key, const ConstTuple& value,
                           LayoutInfo& info) const override;
    TupleRange MakeScanRange(const ConstTuple& resumeKey) const override;
    Tuple MakeRootPointerKey(const FileId& id) const override;
    TupleRange MakeLayoutRange(const FileId& id) const override;
    bool IsRootPointerKey(const ConstTuple& key) const override;
    // Element 0 is a uint8 element of value 1 (the kind is checked too).
    bool IsObjectRecordKey(const ConstTuple& key) const override;
    FileId GetFileId(const ConstTuple& key) const override;
    Tuple MakeObjectRecordKey(const FileId& id, const Pointer& pointer) const override;
    // Always the empty tuple: objects are keyed by their file.
    Tuple MakeObjectIdKey(const boost::uuids::uuid& physId) const override;
    Tuple MakeObjectRecordValue(const Pointer& pointer) const override;
    LayoutObjectRecord ParseObjectRecord(const ConstTuple& key,
                                         const ConstTuple& value) const override;
    std::function<bool(const ConstTuple&)> GetLayoutNotificationFilter() const override;

private:
    std::shared_ptr<const NodeKvHelper> nodeKvHelper;
};

} // namespace ObjectLayout
