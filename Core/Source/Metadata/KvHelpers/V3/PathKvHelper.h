#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace V3 {

// The parent a link key may be built for; the links of filespace version 3 carry none.
using OptionalParentId = std::optional<FileId>;

// The namespace records of filespace version 3 (key space 3), in the fixed element encoding:
//   forward  (3, 1, FileId parent, bytes nameHash)  -> (bytes iv, bytes nameCiphertext,
//                                                       FileId entry, uint8 type)
//   backward (3, 2, FileId entry) -> (FileId parent, bytes iv, bytes nameCiphertext
//                                     [, bytes keyCiphertext or __empty__
//                                     [, sub-tuple of UUID sharedTo or __empty__]])
//   link     (3, 3, FileId entry) -> (bytes iv, bytes targetCiphertext)
// Other clients read these records: the layouts never change. Builders and parsers only; the
// hashing and encryption are V3::PathKvHelperWrapper's. Stateless: safe from any thread.
//
// Key tests read the low byte of an element's value and do not check its kind. Parsers check the
// element count first and throw KeyValueParseException with the operation label and the failed
// condition; outputs filled before a failure keep what they received.
class PathKvHelper
{
public:
    using SharedToList = std::vector<boost::uuids::uuid>;

    static constexpr std::uint8_t FwdRecord = 1;
    static constexpr std::uint8_t BwdRecord = 2;
    static constexpr std::uint8_t LinkRecord = 3;

    static Tuple MakeFwdKey(const FileId& parent, const MemRange& nameHash);
    static MutableBuffer MakeFwdKeyBuffer(const FileId& parent, const MemRange& nameHash);
    // Parent from element 2, the name hash of element 3 copied into the buffer. Requires 4
    // elements.
    static void ParseFwdKey(const ConstTuple& key, FileId& parent, BasicMutableBuffer& nameHash);

    static Tuple MakeFwdValue(const std::string& iv, const MemRange& nameCiphertext,
                              const FileId& entry, FsEntry::Type type);
    // The entry id alone. Requires 4 elements.
    static void ParseFwdValueEncrypted(const ConstTuple& value, FileId& entry);
    // All four elements. Requires 4 elements.
    static void ParseFwdValue(const ConstTuple& value, std::string& iv,
                              BasicMutableBuffer& nameCiphertext, FileId& entry,
                              FsEntry::Type& type);

    static Tuple MakeBwdKey(const FileId& entry);
    // Requires 3 elements.
    static void ParseBwdKey(const ConstTuple& key, FileId& entry);

    // The key ciphertext is written only when not empty; the sharedTo list only when not empty
    // (element 3 is then padded with the empty element when there is no key ciphertext).
    static Tuple MakeBwdValue(const FileId& parent, const std::string& iv,
                              const MemRange& nameCiphertext, const MemRange& keyCiphertext,
                              const SharedToList& sharedTo);
    // Both buffers are emptied first; the key ciphertext stays empty when the value has no
    // element 3 or an empty one. The list is read only when asked for. Requires 3 elements.
    static void ParseBwdValue(const ConstTuple& value, FileId& parent, std::string& iv,
                              BasicMutableBuffer& nameCiphertext, BasicMutableBuffer& keyCiphertext,
                              SharedToList* sharedTo = nullptr);
    // Element 0. Throws std::out_of_range for the empty value.
    static FileId BwdGetParentId(const ConstTuple& value);
    // The list is cleared first. Requires 3 elements.
    static void BwdGetSharedTo(const ConstTuple& value, SharedToList& sharedTo);
    // A copy of the value with element 4 written as MakeBwdValue writes it: a value without a
    // list stays as it is when the list is empty; an existing list is replaced, by the empty
    // element when the new list is empty. Requires 4 elements. Under the debug condition
    // "SimulateMissingCryptoKey" the result is the first 3 elements instead (key and list
    // dropped), which lets tests meet entries whose key is lost.
    static Tuple BwdSetSharedTo(const ConstTuple& value, const SharedToList& sharedTo);

    // The parent is not part of a version-3 link key.
    static Tuple MakeLinkKey(const OptionalParentId& parent, const FileId& entry);
    static Tuple MakeLinkKey(const FileId& entry);
    // Entry id from element 2; the parent is left as it was. Requires 3 elements.
    static void ParseLinkKey(const ConstTuple& key, OptionalParentId& parent, FileId& entry);
    static Tuple MakeLinkValue(const std::string& iv, const MemRange& targetCiphertext);
    // Requires 2 elements.
    static void ParseLinkValue(const ConstTuple& value, std::string& iv,
                               BasicMutableBuffer& targetCiphertext);

    // Element 2: the entry of a backward or link key, the parent of a forward key.
    static FileId GetKeyFileId(const ConstTuple& key);
    // False for keys too short to carry the elements tested.
    static bool IsPathKey(const ConstTuple& key);
    static bool IsFwdKey(const ConstTuple& key);
    static bool IsBwdKey(const ConstTuple& key);
    // The low byte of element 1.
    static std::uint8_t GetRecordType(const ConstTuple& key);

    // The forward records of one directory.
    static TupleRange FwdRangeOfParent(const FileId& parent);
    static TupleRange FwdSpaceRange();
    static TupleRange BwdSpaceRange();
    static TupleRange PathSpaceRange();
    // Accepts exactly the keys of PathSpaceRange.
    static std::function<bool(const ConstTuple&)> PathSpaceFilter();
};

} // namespace V3
