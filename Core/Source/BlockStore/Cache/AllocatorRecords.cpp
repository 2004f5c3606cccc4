#include "BlockStore/Cache/AllocatorRecords.h"

#include "BlockStore/Cache/CacheRecords.h"

namespace BlockStore::AllocatorRecords {

Tuple VersionKey()
{
    return CacheRecords::FixedKey(CacheRecords::allocatorVersionPrefix, 0);
}

bool ReadOrCreateVersion(KeyStore& store, CacheVersion& version)
{
    Tuple value;
    if (!CacheRecords::TryReadValue(store, VersionKey(), value))
    {
        WriteVersion(store, version);
        return true;
    }
    version = value.IsEmpty() ? emptyValueVersion
                              : static_cast<CacheVersion>(value.Get(0).ScalarAsUint64());
    return false;
}

void WriteVersion(KeyStore& store, CacheVersion version)
{
    const Tuple value = MakeTuple(static_cast<std::uint32_t>(version));
    store.Put(VersionKey().GetMemRange(), value.GetMemRange());
}

Tuple FreePageKey(std::uint64_t page)
{
    return MakeTuple(CacheRecords::freePagePrefix, page);
}

std::uint64_t FreePageOf(const ConstTuple& key)
{
    return key.Get(1).ScalarAsUint64();
}

KeyRange AllFreePages()
{
    return CacheRecords::MakeRange(MakeTuple(CacheRecords::freePagePrefix, std::uint32_t{0}),
                                   MakeTuple(CacheRecords::freePagePrefix, TupleElement::Max()));
}

KeyRange FreePagesUpTo(std::uint64_t last)
{
    return CacheRecords::MakeRange(MakeTuple(CacheRecords::freePagePrefix, std::uint32_t{0}),
                                   FreePageKey(last));
}

} // namespace BlockStore::AllocatorRecords
