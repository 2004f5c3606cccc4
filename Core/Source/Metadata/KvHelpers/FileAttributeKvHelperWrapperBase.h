#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/FsEntryAttribute.h"

#include <cstdint>
#include <string>
#include <variant>

// A resolved attribute value: the plaintext, or the data stream that holds it.
using AttributeContent = std::variant<MutableBuffer, FileId>;

// The attribute records as the attribute manager sees them: values are encrypted on the way in
// and decrypted on the way out with the entry's attribute key, and values kept in a data stream
// are resolved through the data-stream reader. Keys and ranges are those of the version's helper.
class FileAttributeKvHelperWrapperBase
{
public:
    virtual ~FileAttributeKvHelperWrapperBase() = default;

    virtual Tuple MakeAttributeKey(const FsEntryAttribute& attribute) const = 0;
    // The encrypted form of the plaintext under the attribute key of `link`, with a fresh IV. An
    // empty plaintext is stored with empty IV and ciphertext, without a key lookup.
    virtual Tuple MakeAttributeValue(const LinkId& link, const MemRange& plaintext) const = 0;
    virtual Tuple MakeAttributeValue(const FileId& stream) const = 0;
    // The key into `attribute`; with `content` the value too, decrypted or read from its stream
    // into `content` from offset 0 (the buffer grows as needed).
    virtual void ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                        const LinkId& link, FsEntryAttribute& attribute,
                                        BasicMutableBuffer* content) const = 0;
    // The key, and the value's size: the ciphertext's length or the stream's size; 0 for an
    // empty value.
    virtual void ParseAttributeKeyValueSize(const ConstTuple& key, const ConstTuple& value,
                                            FsEntryAttribute& attribute,
                                            std::uint64_t& size) const = 0;
    virtual void ParseAttributeKey(const ConstTuple& key, FsEntryAttribute& attribute) const = 0;
    // The plaintext or the whole data stream into `content`, from offset 0.
    virtual void ParseAttributeValue(const ConstTuple& value, const LinkId& link,
                                     BasicMutableBuffer& content) const = 0;
    // The plaintext, or the stream's id without reading the stream.
    virtual void ParseAttributeValue(const ConstTuple& value, const LinkId& link,
                                     AttributeContent& content) const = 0;
    virtual TupleRange MakeAttributesRange(const FileId& id) const = 0;
    virtual TupleRange MakeNameRange(const FileId& id, const std::string& name) const = 0;
    virtual bool IsAttributeKey(const ConstTuple& key) const = 0;
};
