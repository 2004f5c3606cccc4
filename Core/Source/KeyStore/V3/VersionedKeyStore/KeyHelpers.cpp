#include "KeyStore/V3/VersionedKeyStore/KeyHelpers.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"
#include "KeyStore/Common/PrefixKeyRange.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentKeyStoreBase.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

namespace V3 {

namespace {

constexpr auto MetaKind = static_cast<std::uint8_t>(RecordKind::Meta);

Tuple MakeMetaKey(KeySpaceMeta::SubKind subKind)
{
    return MakeTuple(MetaKind, static_cast<std::uint8_t>(subKind));
}

} // namespace

Tuple KeySpaceMeta::MakeSyncTimeKey()
{
    return MakeMetaKey(SyncTime);
}

Tuple KeySpaceMeta::MakeGarbageCollectionMarkerKey(std::uint64_t wallClockMilliseconds)
{
    return MakeTuple(MetaKind, static_cast<std::uint8_t>(GarbageCollectionMarker),
                     wallClockMilliseconds);
}

Tuple KeySpaceMeta::MakeGarbageCollectorStateKey()
{
    return MakeMetaKey(GarbageCollectorState);
}

Tuple KeySpaceMeta::MakeNodeVersionVectorKey(std::uint32_t nodeId)
{
    return MakeTuple(MetaKind, static_cast<std::uint8_t>(NodeVersionVector), nodeId);
}

Tuple KeySpaceMeta::MakeAtomicCounterKey(const std::string& name)
{
    return MakeTuple(MetaKind, static_cast<std::uint8_t>(AtomicCounter),
                     MemRange(name.data(), name.size()));
}

KeyRange KeySpaceMeta::MakeAtomicCounterRange()
{
    return MakePrefixKeyRange(MakeMetaKey(AtomicCounter));
}

std::string KeySpaceMeta::GetAtomicCounterName(const ConstTuple& key)
{
    if (key.Count() < 3)
    {
        THROW_EXCEPTION(AssertionFailedException(), key.ToString());
    }
    const MemRange name = key.Get(2).AsMemRange();
    return std::string(name.GetData() == nullptr ? "" : name.GetData(), name.GetSize());
}

MutableBuffer KeySpaceMeta::SerializeVersionVector(const VersionVector& vector)
{
    MutableBuffer bytes;
    vector.Serialize(bytes, 0);
    return bytes;
}

VersionVector KeySpaceMeta::ReadVersionVector(const ConsistentKeyStoreBase& store,
                                              const ConstTuple& key)
{
    if (!store.Exists(key.GetMemRange()))
    {
        return VersionVector();
    }
    MutableBuffer bytes;
    return VersionVector::Deserialize(store.Get(key.GetMemRange(), &bytes));
}

} // namespace V3
