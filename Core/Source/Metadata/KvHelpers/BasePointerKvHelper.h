#pragma once

#include "Metadata/KvHelpers/NodeBasePointerBase.h"

// The base-pointer records of filespace versions 11 and later, (2, FileId, 16) with the value
// (__empty__) for NoBasePointer, (uint8 1, bytes encryptedUrl, bytes encryptedObjectId, bytes iv,
// text checksum, UUID keyId) for a single object and (uint8 2, bytes encryptedUrl) for an HTTP
// link.
class BasePointerKvHelper : public NodeKvHelper::BasePointerBase
{
public:
    // More than two elements, element 0 is 2 and element 2 is 16.
    bool IsBasePointerKey(const ConstTuple& key) const override;
    Tuple MakeBasePointerKey(const FileId& id) const override;
    // The empty value and (__empty__) read as NoBasePointer. Throws
    // UnsupportedLayoutFeatureException "Unknown base pointer type: " and the tag for any other
    // tag than 1 and 2, std::out_of_range when the value lacks an element of its tag.
    ObjectLayout::BasePointer ParseValue(const ConstTuple& value) const override;
    // Throws UnsupportedLayoutFeatureException for a variant that holds no alternative.
    Tuple MakeValue(const ObjectLayout::BasePointer& pointer) const override;
    // A base-pointer record whose value cannot be read gets no entry and a warning in the log,
    // so that one bad record from a peer does not fail a whole commit.
    KeyValue MakeLinkedFileIndex(const KeyValue& record) const override;
};
