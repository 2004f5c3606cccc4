#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/FsEntryAttribute.h"

#include <memory>
#include <string>

// The version-neutral keys and values of extended-attribute records. No state: every operation
// is a pure function of its arguments, safe from any thread. Parsers throw
// KeyValueParseException for a record of another structure and leave their outputs unchanged.
class AttributeKvHelperBase
{
public:
    virtual ~AttributeKvHelperBase() = default;

    virtual Tuple MakeAttributeKey(const FsEntryAttribute& attribute) const = 0;
    virtual bool IsAttributeKey(const ConstTuple& key) const = 0;
    // Every attribute record of the entry.
    virtual TupleRange MakeAttributesRange(const FileId& id) const = 0;
    // Every record of the name, whatever its visibility.
    virtual TupleRange MakeNameRange(const FileId& id, const std::string& name) const = 0;

    // The plain, encrypted and data-stream value forms.
    virtual Tuple MakeAttributeValue(const MemRange& bytes) const = 0;
    virtual Tuple MakeAttributeValue(const std::string& iv, const MemRange& ciphertext) const = 0;
    virtual Tuple MakeAttributeValue(const FileId& stream) const = 0;

    // The key, then the value unless it is empty (zero bytes).
    virtual void ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                        FsEntryAttribute& attribute, MemRange& bytes) const = 0;
    virtual void ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value,
                                        FsEntryAttribute& attribute,
                                        FsEntryAttributeValue& out) const = 0;
    virtual void ParseAttributeKey(const ConstTuple& key, FsEntryAttribute& attribute) const = 0;
    virtual void ParseAttributeValue(const ConstTuple& value, MemRange& bytes) const = 0;
    virtual void ParseAttributeValue(const ConstTuple& value, FsEntryAttributeValue& out) const = 0;
};

// The attribute helper of the filespace version; an unset version is first replaced by the
// process's filespace version (AssertionFailedException "Querying the filespace version before it
// is known." when both are unset). Versions below 4 keep their records in a key space of their
// own (V3::AttributeKvHelper), 4 to 10 store the untagged encrypted pair, 11 and later the tagged
// forms.
std::unique_ptr<AttributeKvHelperBase> CreateAttributeKvHelper(FilespaceVersion version);
