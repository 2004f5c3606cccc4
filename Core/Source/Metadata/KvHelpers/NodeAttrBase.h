#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/FsEntryAttribute.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

#include <string>

// The keys of extended-attribute records (2, FileId, 10, text name, uint32 visibility) and their
// plain value form, a single bytes element; the encrypted and data-stream value forms differ by
// version and are given by the derived helpers. No state: every operation is a pure function.
class NodeKvHelper::AttrBase
{
public:
    virtual ~AttrBase() = default;

    // Element 0 is 2 and element 2 is 10; false for a key shorter than three elements.
    static bool IsAttributeKey(const ConstTuple& key);

    static Tuple MakeKey(const FsEntryAttribute& attribute);
    // Every attribute record of the node.
    static TupleRange MakeAttributesRange(const FileId& id);
    // Every record of one attribute name, whatever its visibility.
    static TupleRange MakeNameRange(const FileId& id, const std::string& name);

    static Tuple MakeValue(const MemRange& bytes);

    // Entry id, name and visibility from a five-element key (elements 0 and 2 are not checked).
    // Throws KeyValueParseException for another element count; `attribute` is then unchanged.
    static void ParseKey(const ConstTuple& key, FsEntryAttribute& attribute);
    // The bytes of a one-element plain value. Throws KeyValueParseException for another count.
    static void ParseValue(const ConstTuple& value, MemRange& bytes);
    // ParseKey, then ParseValue unless the value is empty.
    static void Parse(const ConstTuple& key, const ConstTuple& value, FsEntryAttribute& attribute,
                      MemRange& bytes);

    // The encrypted form of the version over the IV bytes and the ciphertext.
    virtual Tuple MakeValue(const std::string& iv, const MemRange& ciphertext) const = 0;
    // The data-stream form of the version. Throws FilespaceVersionException where the version
    // has none.
    virtual Tuple MakeValue(const FileId& stream) const = 0;
    // Decodes the encrypted or data-stream form; the ranges point into `value`. Throws
    // KeyValueParseException for a value of another structure; `out` is then unchanged.
    virtual void ParseValue(const ConstTuple& value, FsEntryAttributeValue& out) const = 0;

    // ParseKey, then the version's ParseValue unless the value is empty.
    void ParseKeyAndValue(const ConstTuple& key, const ConstTuple& value,
                          FsEntryAttribute& attribute, FsEntryAttributeValue& out) const;
};
