#pragma once

#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Auth/Permissions.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/IndexBuilders.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <optional>
#include <string>

// The stored layout of access entries (which principal may reach which file-system entry) and of
// the auth index that turns them around (which principals reach one entry).
//
// Access-entry key:   (ks, 2, principal id, file id), ks the auth key-space byte.
// Plain value:        (1, share name, share key, permissions[, second share key]); the store keeps
//                     it encrypted under the principal's RSA key.
// Auth index entry:   (129, file id, principal id) with an empty value, kept by the metadata
//                     store's index stage.
namespace Auth {

inline constexpr std::uint8_t AccessEntryKind = 2;
inline constexpr std::uint8_t AuthIndexKeySpace = 129;

// 16 above version 6, else 6.
std::uint8_t GetAuthKeySpace(FilespaceVersion version);

Tuple MakeAccessEntryKey(std::uint8_t ks, const boost::uuids::uuid& principal, const FileId& id);

// True when element 0 is ks and element 1 exists and is 2.
bool IsAccessEntryKey(std::uint8_t ks, const ConstTuple& key);

// Element 2: the principal of an access-entry key or of an auth index key.
boost::uuids::uuid GetKeyPrincipalId(const ConstTuple& key);

// Element 3 of an access-entry key.
FileId GetAccessEntryFileId(const ConstTuple& key);

// The plain value; four elements without a second share key, five with one (even an empty one).
Tuple MakeAccessEntryValue(const std::string& name, MemRange shareKey,
                           const Permissions& permissions, std::optional<MemRange> secondShareKey);

std::string GetShareName(const ConstTuple& value);
MutableBuffer GetShareKey(const ConstTuple& value);
// Absent on a four-element value.
std::optional<MutableBuffer> GetSecondShareKey(const ConstTuple& value);
// Only the low 8 bits of the stored number count.
Permissions GetSharePermissions(const ConstTuple& value);
void SetSharePermissions(Tuple& value, const Permissions& permissions);
void SetShareName(Tuple& value, const std::string& name);

// (ks, min) to (ks, max).
TupleRange GetAuthKeySpaceRange(std::uint8_t ks);
// (ks, 2, min) to (ks, 2, max).
TupleRange GetAccessEntriesRange(std::uint8_t ks);
// (ks, 2, P, min) to (ks, 2, P, max), and its two bounds on their own.
TupleRange GetPrincipalAccessRange(std::uint8_t ks, const boost::uuids::uuid& principal);
Tuple MakePrincipalAccessRangeBegin(std::uint8_t ks, const boost::uuids::uuid& principal);
Tuple MakePrincipalAccessRangeEnd(std::uint8_t ks, const boost::uuids::uuid& principal);
// (129, F, min) to (129, F, max): every principal with an access entry for F.
TupleRange GetAuthIndexRange(const FileId& id);
// (129, min) to (129, max).
TupleRange GetAuthIndexKeySpaceRange();

// The index entry {(129, F, P), empty} of an access-entry key of the version's key space; an empty
// key and value (no index entry) for any other key.
KeyValue MakeAuthIndexEntry(const ConstTuple& key, FilespaceVersion version);

// The auth index as the metadata store takes it.
class AuthIndexBuilder
{
public:
    // The filter accepts the keys of the whole auth index range; the transform reads the
    // process-wide filespace version (which must be known by then) and returns
    // MakeAuthIndexEntry of the record's key.
    static MetaStoreIndexBuilder GetBuilderFunc();
};

} // namespace Auth
