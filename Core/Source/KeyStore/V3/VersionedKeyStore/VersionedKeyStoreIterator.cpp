#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStoreIterator.h"

#include "Common/Profile/ProfileScope.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"

namespace V3 {

void VersionedKeyStoreIterator::Append(const MemRange& key, const MemRange& value)
{
    const std::size_t offset = bytes.size();
    bytes.insert(bytes.end(), key.GetBegin(), key.GetEnd());
    bytes.insert(bytes.end(), value.GetBegin(), value.GetEnd());
    entries.push_back(Entry{offset, key.GetSize(), value.GetSize()});
}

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
                iterator.Append(userKey.GetMemRange(), value);
                break;
            }
        }
        iterator.Append(userKey.GetMemRange(), value);
    }
    iterator.current = 0;
}

ConstTuple VersionedKeyStoreIterator::GetKey() const
{
    const Entry& entry = entries[current];
    return ConstTuple(MemRange(bytes.data() + entry.keyOffset, entry.keySize));
}

ConstTuple VersionedKeyStoreIterator::GetValue() const
{
    const Entry& entry = entries[current];
    return ConstTuple(MemRange(bytes.data() + entry.keyOffset + entry.keySize, entry.valueSize));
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
