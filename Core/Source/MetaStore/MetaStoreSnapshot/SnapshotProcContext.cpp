/*
 * Lets a procedure body work with plain keys while the hosting context sees snapshot keys.
 * WrapProcedure puts a SnapshotProcContext around the hosting context for each run; AddResult
 * chooses between live and snapshot handling by the tag of the record iterator, and
 * SnapshotProcIterator wraps the keys while the inner context walks the records.
 */
#include "MetaStore/MetaStoreSnapshot/SnapshotProcContext.h"

#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/MetaStoreSnapshot/SnapshotKeyWrap.h"

#include <utility>

namespace {
// The tag is signed and the id unsigned: the cast turns tag -1 into 4294967295, the all-ones live
// id, and leaves a tag such as 7 as snapshot 7.
std::uint32_t SnapshotOf(const StageIterator& records)
{
    return static_cast<std::uint32_t>(records.GetTag());
}
} // namespace

SnapshotProcContext::SnapshotProcContext(StageProcContext* inner) noexcept
    : inner(inner)
{}

void SnapshotProcContext::SetStatus(const ConstTuple& status)
{
    inner->SetStatus(status);
}

AddResultOutcome SnapshotProcContext::AddResult(const BoxedRange& range,
                                                const ConstBoxedKey& startKey,
                                                StageIterator* records, bool limited, bool force)
{
    const std::uint32_t snapshot = SnapshotOf(*records);
    if (snapshot == StageQuery::LiveSnapshot)
    {
        return inner->AddResult(range, startKey, records, limited, force);
    }
    // An empty start key means "from the range's begin". Wrapped, it would become a real key
    // that sorts before the wrapped range, and the inner context would record a covered range
    // starting outside the range it was given.
    const BoxedKey wrappedStart =
        startKey.HasNoKey() ? BoxedKey(startKey) : SnapshotKeyWrap::Wrap(snapshot, startKey);
    // Lives only until AddResult returns, so the inner context must not keep the pointer. Its key
    // stays empty until MoveFirst or MoveNext is called on it, even when the source is already
    // positioned.
    SnapshotProcIterator wrappedRecords(records);
    AddResultOutcome outcome = inner->AddResult(SnapshotKeyWrap::WrapRange(snapshot, range),
                                                wrappedStart, &wrappedRecords, limited, force);
    // An empty resume key is left alone, since Unwrap throws on a key without the snapshot layout.
    if (outcome.truncated && outcome.resumeKey.HasKey())
    {
        outcome.resumeKey = SnapshotKeyWrap::Unwrap(outcome.resumeKey);
    }
    return outcome;
}

void SnapshotProcContext::SetResult(const ConstTuple& result)
{
    inner->SetResult(result);
}

std::uint64_t SnapshotProcContext::AddKeyValue(const ConstTuple& key, const ConstTuple& value)
{
    return inner->AddKeyValue(key, value);
}

std::uint64_t SnapshotProcContext::GetResultSize() const
{
    return inner->GetResultSize();
}

bool SnapshotProcContext::IsTimeUp() const
{
    return inner->IsTimeUp();
}

StageProcDefinition SnapshotProcContext::WrapProcedure(StageProcDefinition body)
{
    // The lambda owns the body and can run it many times; the context is made anew on the stack,
    // so no state passes from one run to the next.
    return [body = std::move(body)](StageProcContext* inner, const ProcParams& params) {
        SnapshotProcContext context(inner);
        body(&context, params);
    };
}

SnapshotProcIterator::SnapshotProcIterator(StageIterator* source) noexcept
    : source(source)
{}

void SnapshotProcIterator::MoveFirst()
{
    source->MoveFirst();
    TakeKey();
}

void SnapshotProcIterator::MoveNext()
{
    source->MoveNext();
    TakeKey();
}

// Called after each move to keep the stored key in step with the source. A source that ran out is
// not asked for a key.
void SnapshotProcIterator::TakeKey()
{
    key = source->IsValid() ? SnapshotKeyWrap::Wrap(SnapshotOf(*source), source->GetKey())
                            : BoxedKey();
}
