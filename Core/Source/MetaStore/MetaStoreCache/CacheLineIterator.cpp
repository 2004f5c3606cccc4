/*
 * Serves eviction index records from an in-memory line and queries the stage again when that line
 * runs out. MoveFirst and MoveNext go through LoadLine, whose query SetAndCopyIterator drains into
 * the line. That copy also leaves resumeKey and more behind, which tell the next load where to
 * begin and whether it is needed.
 */
#include "MetaStore/MetaStoreCache/CacheLineIterator.h"

#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/StageAccessor.h"
#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/MetaStoreCache/CacheRecords.h"

namespace {
constexpr std::int32_t FloatingIndexKind = 1;
} // namespace

// The initializer of startKey reads kind through GetIndexSpace, so kind must stay declared before
// startKey in the class.
CacheLineIterator::CacheLineIterator(StageAccessor* accessor, std::int32_t kind,
                                     const ConstBoxedKey& start, std::uint64_t bound,
                                     std::uint32_t batch)
    : accessor(accessor)
    , kind(kind)
    , bound(bound)
    , batch(batch)
    , startKey(start.HasNoKey() ? GetIndexStartKey(GetIndexSpace()) : BoxedKey(start))
{
    MoveFirst();
}

KeySpace CacheLineIterator::GetIndexSpace() const
{
    return kind == FloatingIndexKind ? KeySpaces::Floating : KeySpaces::SoftPin;
}

bool CacheLineIterator::IsValid() const
{
    return more || line->IsValid();
}

ConstBoxedKey CacheLineIterator::GetKey() const
{
    return line->GetKey();
}

ConstBoxedValue CacheLineIterator::GetValue() const
{
    return line->GetValue();
}

std::int32_t CacheLineIterator::GetTag() const
{
    return line->GetTag();
}

void CacheLineIterator::MoveFirst()
{
    // Loading moves resumeKey forward, so a rewind has to reset it first.
    resumeKey = startKey;
    LoadLine();
    line->MoveFirst();
}

void CacheLineIterator::MoveNext()
{
    line->MoveNext();
    if (!line->IsValid() && more)
    {
        LoadLine();
    }
}

void CacheLineIterator::LoadLine()
{
    // Each line decides afresh whether another follows, so a rewind after the end walks the
    // whole index again.
    more = true;
    const BoxedKey end = GetIndexUpperBound(GetIndexSpace(), bound);
    std::unique_ptr<StageIterator> query;
    // A start key past the bound runs no query; the null query then gives an empty line and clears
    // more.
    if (resumeKey <= end)
    {
        query = accessor->GetIterator(StageQuery(BoxedRange::FromKeys(resumeKey, end)));
    }
    SetAndCopyIterator(query);
}

void CacheLineIterator::SetAndCopyIterator(const std::unique_ptr<StageIterator>& query)
{
    std::uint32_t count = 0;
    const auto generator = [&]() {
        if (query == nullptr || !query->IsValid() || ParseIndexTime(query->GetKey()) > bound)
        {
            more = false;
            return BoxedKeyValue();
        }
        ++count;
        // With batch 2 and three records, the third call makes count 3: its key goes to resumeKey,
        // the empty record ends the line and more stays true. With exactly two records, the third
        // call finds the query exhausted and clears more, so no further query follows.
        if (count <= batch)
        {
            BoxedKeyValue record(query->GetKey(), query->GetValue());
            query->MoveNext();
            return record;
        }
        // The first record that did not fit starts the next line.
        resumeKey = BoxedKey(query->GetKey());
        return BoxedKeyValue();
    };
    line = std::make_unique<StagePersistentIterator>(generator, nullptr);
}
