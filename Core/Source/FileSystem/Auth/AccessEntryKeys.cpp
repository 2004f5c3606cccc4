/*
 * Builds and reads the tuples behind access entries, and derives the auth index from them. Keys
 * run from the general to the specific, so fixing the leading elements and putting the minimum and
 * maximum in the next place gives a range over everything beneath them. The index builder runs a
 * record's key through MakeAuthIndexEntry, which swaps principal and file id so that the same kind
 * of range can start from a file. The value functions work on the plain tuple, so a stored value
 * has to be decrypted before they are used.
 */
#include "FileSystem/Auth/AccessEntryKeys.h"

#include "Common/FileSpace/FilespaceContext.h"

namespace Auth {

namespace {

// The indexes below are positions in the stored tuples. The Make functions set the same order
// through their arguments, so both must change together.
constexpr std::uint8_t ValueMarker = 1;
constexpr std::uint64_t ValueNameIndex = 1;
constexpr std::uint64_t ValueKeyIndex = 2;
constexpr std::uint64_t ValuePermissionsIndex = 3;
constexpr std::uint64_t ValueSecondKeyIndex = 4;
constexpr std::uint64_t KeyPrincipalIndex = 2;
constexpr std::uint64_t KeyFileIdIndex = 3;

MutableBuffer CopyOfBytes(const TupleElement& element)
{
    return MutableBuffer(element.AsMemRange());
}

} // namespace

std::uint8_t GetAuthKeySpace(FilespaceVersion version)
{
    return version > FilespaceVersion::V6 ? 16 : 6;
}

Tuple MakeAccessEntryKey(std::uint8_t ks, const boost::uuids::uuid& principal, const FileId& id)
{
    return MakeTuple(ks, AccessEntryKind, principal, id);
}

bool IsAccessEntryKey(std::uint8_t ks, const ConstTuple& key)
{
    const std::uint64_t count = key.Count();
    // Keeps the two reads below within the tuple. A key of just two elements can still pass, so a
    // caller that needs the principal or file id must check the count itself.
    if (count < 2)
    {
        return false;
    }
    const TupleElement space = key.Get(0);
    const TupleElement kind = key.Get(1);
    // The type is tested before the number is read, so an element of another type gives false.
    return space.GetType() == TupleElementType::UInt8 && space.ScalarAsUint64() == ks &&
           kind.GetType() == TupleElementType::UInt8 && kind.ScalarAsUint64() == AccessEntryKind;
}

boost::uuids::uuid GetKeyPrincipalId(const ConstTuple& key)
{
    return key.Get(KeyPrincipalIndex).AsUuid();
}

FileId GetAccessEntryFileId(const ConstTuple& key)
{
    // Does not suit an auth index key, which has three elements and carries its file id at
    // position 1.
    return key.Get(KeyFileIdIndex).AsFileId();
}

Tuple MakeAccessEntryValue(const std::string& name, MemRange shareKey,
                           const Permissions& permissions, std::optional<MemRange> secondShareKey)
{
    // Whether the optional is set decides the element count, not the length of the key in it.
    if (secondShareKey)
    {
        return MakeTuple(ValueMarker, name, shareKey, permissions.GetBits(), *secondShareKey);
    }
    return MakeTuple(ValueMarker, name, shareKey, permissions.GetBits());
}

std::string GetShareName(const ConstTuple& value)
{
    return value.Get(ValueNameIndex).TextAsString();
}

MutableBuffer GetShareKey(const ConstTuple& value)
{
    return CopyOfBytes(value.Get(ValueKeyIndex));
}

std::optional<MutableBuffer> GetSecondShareKey(const ConstTuple& value)
{
    // The count tells the two layouts apart: with four elements, 4 <= 4 gives no key; with five,
    // element 4 is read.
    if (value.Count() <= ValueSecondKeyIndex)
    {
        return std::nullopt;
    }
    return CopyOfBytes(value.Get(ValueSecondKeyIndex));
}

Permissions GetSharePermissions(const ConstTuple& value)
{
    return Permissions::FromBits(value.Get(ValuePermissionsIndex).ScalarAsUint64());
}

void SetSharePermissions(Tuple& value, const Permissions& permissions)
{
    // Replaces one element, so the name and the share keys stay as they are.
    value.Set(ValuePermissionsIndex, TupleElement::FromUInt64(permissions.GetBits()));
}

void SetShareName(Tuple& value, const std::string& name)
{
    value.Set(ValueNameIndex, TupleElement::FromString(name));
}

TupleRange GetAuthKeySpaceRange(std::uint8_t ks)
{
    return TupleRange(MakeTuple(ks, TupleElement::Min()), MakeTuple(ks, TupleElement::Max()));
}

TupleRange GetAccessEntriesRange(std::uint8_t ks)
{
    return TupleRange(MakeTuple(ks, AccessEntryKind, TupleElement::Min()),
                      MakeTuple(ks, AccessEntryKind, TupleElement::Max()));
}

Tuple MakePrincipalAccessRangeBegin(std::uint8_t ks, const boost::uuids::uuid& principal)
{
    // The file id is left open as the last element, so the bounds enclose all entries of this
    // principal.
    return MakeTuple(ks, AccessEntryKind, principal, TupleElement::Min());
}

Tuple MakePrincipalAccessRangeEnd(std::uint8_t ks, const boost::uuids::uuid& principal)
{
    return MakeTuple(ks, AccessEntryKind, principal, TupleElement::Max());
}

TupleRange GetPrincipalAccessRange(std::uint8_t ks, const boost::uuids::uuid& principal)
{
    return TupleRange(MakePrincipalAccessRangeBegin(ks, principal),
                      MakePrincipalAccessRangeEnd(ks, principal));
}

TupleRange GetAuthIndexRange(const FileId& id)
{
    return TupleRange(MakeTuple(AuthIndexKeySpace, id, TupleElement::Min()),
                      MakeTuple(AuthIndexKeySpace, id, TupleElement::Max()));
}

TupleRange GetAuthIndexKeySpaceRange()
{
    return TupleRange(MakeTuple(AuthIndexKeySpace, TupleElement::Min()),
                      MakeTuple(AuthIndexKeySpace, TupleElement::Max()));
}

KeyValue MakeAuthIndexEntry(const ConstTuple& key, FilespaceVersion version)
{
    // Principal records share the key space under other second elements: only access entries
    // (which always carry the principal and the file id) get an index entry.
    if (!IsAccessEntryKey(GetAuthKeySpace(version), key) || key.Count() <= KeyFileIdIndex)
    {
        return KeyValue();
    }
    // For a version above V6, the key (16, 2, P, F) becomes (129, F, P). The key alone carries the
    // whole relation, so the value stays empty.
    return KeyValue(MakeTuple(AuthIndexKeySpace, GetAccessEntryFileId(key), GetKeyPrincipalId(key)),
                    Tuple());
}

MetaStoreIndexBuilder AuthIndexBuilder::GetBuilderFunc()
{
    MetaStoreIndexBuilder index;
    // The range is built once and kept in the filter by value. Both of its bounds are accepted.
    index.filter = [range = GetAuthIndexKeySpaceRange()](const ConstTuple& key) {
        return key.Compare(range.begin, true) >= 0 && key.Compare(range.end, true) <= 0;
    };
    index.builder = [](const ConstKeyValue& record) {
        // The version is looked up per record, not when the builder is made. The record's value is
        // not needed, so indexing works without the principal's key.
        return MakeAuthIndexEntry(record.key, CurrentFilespaceContext().GetFilespaceVersion());
    };
    return index;
}

} // namespace Auth
