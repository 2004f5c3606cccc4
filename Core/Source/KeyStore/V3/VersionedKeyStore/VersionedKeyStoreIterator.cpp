#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreIterator.h"

#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

namespace V3 {

namespace VersionedKeyStoreIteratorLocal {

Tuple Own(const MemRange& bytes)
{
    return Tuple::Concat(ConstTuple(), bytes);
}

} // namespace VersionedKeyStoreIteratorLocal

void VersionedKeyStoreIterator::FetchLiveRange(VersionedKeyStoreIterator& iterator,
                                               ConsistentKeyStoreBase& store,
                                               const KeyRangeQuery& query)
{
    const Tuple begin =
        MakeUserKeyBeginKey(RecordKind::Live, ConstTuple(query.range.begin.GetMemRange()));
    const Tuple end =
        MakeUserKeyEndKey(RecordKind::Live, ConstTuple(query.range.end.GetMemRange()));
    const auto records = store.GetIterator(
        KeyRange{MutableBuffer(begin.GetMemRange()), MutableBuffer(end.GetMemRange())});
    using VersionedKeyStoreIteratorLocal::Own;
    auto& entries = iterator.entries;
    const bool unlimited =
        query.maxKeys == KeyRangeQuery::Unlimited && query.maxSize == KeyRangeQuery::Unlimited;
    std::uint64_t total = 0;
    for (; records->IsValid(); records->MoveNext())
    {
        const ConstTuple userKey = GetRecordUserKey(ConstTuple(records->GetKey()));
        const MemRange value = records->GetValue();
        if (!unlimited)
        {
            total += userKey.GetSize() + value.GetSize();
            const bool countReached = entries.size() >= query.maxKeys;
            if (countReached || total > query.maxSize)
            {
                iterator.limitReached = true;
                // A record larger than the whole byte limit still comes alone: a caller that
                // pages from its last key would otherwise ask for the same range forever.
                if (countReached || !entries.empty())
                {
                    break;
                }
                entries.emplace_back(Own(userKey.GetMemRange()), Own(value));
                break;
            }
        }
        entries.emplace_back(Own(userKey.GetMemRange()), Own(value));
    }
    iterator.current = 0;
}

ConstTuple VersionedKeyStoreIterator::GetKey() const
{
    return entries[current].first;
}

ConstTuple VersionedKeyStoreIterator::GetValue() const
{
    return entries[current].second;
}

void VersionedKeyStoreIterator::MoveNext()
{
    PROFILE_FUNCTION();
    if (IsValid())
    {
        ++current;
    }
}

} // namespace V3
