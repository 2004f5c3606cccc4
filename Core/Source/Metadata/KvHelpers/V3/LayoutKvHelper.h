#pragma once

#include "Metadata/KvHelpers/LayoutKvHelperBase.h"

namespace ObjectLayout::V3 {

// The layout records of key stack 1 (filespace version 3), in the fixed encoding: root pointers
// (2, 1, FileId) with P as the whole value, object records (2, 2, UUID physId) with (uint8 type)
// followed by uint32 headerSize for a descriptor. No base pointers and no external parts: those
// operations throw NotImplementedException "Base root pointer is not supported in filespace
// versions V3".
class LayoutKvHelper : public LayoutKvHelperBase
{
public:
    LayoutKvHelper();

    Tuple MakeRootPointerValue(const Pointer& pointer) const override;
    Tuple MakeExternalMetadataValue(const BasePointer& basePointer,
                                    const ExternalFileMetadata& metadata) const override;
    Tuple MakeBasePointerKey(const FileId& id) const override;
    Tuple MakeBasePointerValue(const BasePointer& basePointer) const override;
    // Always present. Throws std::out_of_range when the value lacks an element of P.
    std::optional<Pointer> ParseRootPointerValue(const ConstTuple& value) const override;
    LayoutInfo ParseLayoutValue(const ConstTuple& value) const override;
    // The key is not looked at: the info becomes ParseLayoutValue of the value.
    void ParseLayoutRecord(const ConstTuple& key, const ConstTuple& value,
                           LayoutInfo& info) const override;
    TupleRange MakeScanRange(const ConstTuple& resumeKey) const override;
    Tuple MakeRootPointerKey(const FileId& id) const override;
    TupleRange MakeLayoutRange(const FileId& id) const override;
    bool IsRootPointerKey(const ConstTuple& key) const override;
    bool IsObjectRecordKey(const ConstTuple& key) const override;
    // Element 2.
    FileId GetFileId(const ConstTuple& key) const override;
    // The object id key: the file is not part of it.
    Tuple MakeObjectRecordKey(const FileId& id, const Pointer& pointer) const override;
    Tuple MakeObjectIdKey(const boost::uuids::uuid& physId) const override;
    Tuple MakeObjectRecordValue(const Pointer& pointer) const override;
    LayoutObjectRecord ParseObjectRecord(const ConstTuple& key,
                                         const ConstTuple& value) const override;
    // Every key that begins with (2).
    std::function<bool(const ConstTuple&)> GetLayoutNotificationFilter() const override;

private:
    Tuple rootPointerPrefix;
    Tuple objectRecordPrefix;
};

} // namespace ObjectLayout::V3
