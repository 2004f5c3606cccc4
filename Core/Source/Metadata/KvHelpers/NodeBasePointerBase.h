#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyValue.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "ObjectLayout/BasePointer.h"

// Base-pointer records (2, FileId, 16) of external files, and the linked-file index entry that a
// single-object pointer produces. Stateless.
class NodeKvHelper::BasePointerBase
{
public:
    virtual ~BasePointerBase() = default;

    virtual bool IsBasePointerKey(const ConstTuple& key) const = 0;
    virtual Tuple MakeBasePointerKey(const FileId& id) const = 0;
    virtual ObjectLayout::BasePointer ParseValue(const ConstTuple& value) const = 0;
    virtual Tuple MakeValue(const ObjectLayout::BasePointer& pointer) const = 0;
    // The linked-file record (18, 11, keyId, FileId) of a base-pointer record holding a
    // single-object pointer; an empty key and value for any other record.
    virtual KeyValue MakeLinkedFileIndex(const KeyValue& record) const = 0;
};
