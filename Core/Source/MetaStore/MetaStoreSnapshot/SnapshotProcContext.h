#pragma once

#include "MetaStore/Common/BoxedKey.h"
#include "MetaStore/Common/StageProcContext.h"

#include <cstdint>

// The context a procedure registered through the snapshot stage runs with: it passes every
// operation to the context of the procedure-hosting stage, except that a range added from a
// snapshot's iterator (its tag names a snapshot) is rewritten into the snapshot's keys on the
// way down and its resume key back into a plain key on the way up. So one procedure body reads
// live data and snapshots alike. Borrows the inner context for one run of the procedure.
class SnapshotProcContext final : public StageProcContext
{
public:
    // REQUIRES: inner is not null and outlives this context.
    explicit SnapshotProcContext(StageProcContext* inner) noexcept;

    void SetStatus(const ConstTuple& status) override;

    // Live records (tag -1) go to the inner context unchanged. Records of snapshot S go down with
    // the range wrapped for S, the start key wrapped for S unless it is empty (an empty start
    // key means the range's begin, and stays so), and the records shown with their keys wrapped
    // for S; a resume key that comes back is unwrapped.
    AddResultOutcome AddResult(const BoxedRange& range, const ConstBoxedKey& startKey,
                               StageIterator* records, bool limited, bool force) override;

    void SetResult(const ConstTuple& result) override;
    std::uint64_t AddKeyValue(const ConstTuple& key, const ConstTuple& value) override;
    std::uint64_t GetResultSize() const override;
    bool IsTimeUp() const override;

    // The procedure body as registered through the snapshot stage: runs `body` with a
    // SnapshotProcContext over the hosting stage's context.
    static StageProcDefinition WrapProcedure(StageProcDefinition body);

private:
    StageProcContext* inner;
};

// Shows a snapshot's source iterator with its keys wrapped for the snapshot the iterator's tag
// names, so that the inner context sees keys of the range it was given. Borrows the source for
// one AddResult call.
class SnapshotProcIterator final : public StageIterator
{
public:
    // REQUIRES: source is not null and outlives the iterator.
    explicit SnapshotProcIterator(StageIterator* source) noexcept;

    bool IsValid() const override { return source->IsValid(); }
    bool HasMore() const override { return source->HasMore(); }
    bool IsBypassed() const override { return source->IsBypassed(); }

    // The current key wrapped; empty before the first positioning and after the source ran out.
    ConstBoxedKey GetKey() const override { return key; }
    ConstBoxedValue GetValue() const override { return source->GetValue(); }

    void MoveFirst() override;
    void MoveNext() override;

    std::int32_t GetTag() const override { return source->GetTag(); }
    void SetBypassed(bool bypassed) override { source->SetBypassed(bypassed); }

private:
    void TakeKey();

    StageIterator* source;
    BoxedKey key;
};
