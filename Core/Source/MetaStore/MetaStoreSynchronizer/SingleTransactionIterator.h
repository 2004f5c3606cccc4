#pragma once

#include "Common/BasicTypes/Version.h"
#include "MetaStore/Common/Iterators/StageIterator.h"

// The entries of one transaction of incoming sync-time index data: a view of the incoming
// iterator that is valid while it stands on an entry of the held transaction version. Reading and
// moving are the incoming iterator's, so walking this view to its end leaves the incoming
// iterator on the next transaction's first entry (or at its end).
class SingleTransactionIterator final : public StageIterator
{
public:
    // The incoming iterator is borrowed and must outlive this view.
    SingleTransactionIterator(StageIterator& incoming, const Version& transaction)
        : incoming(incoming)
        , transaction(transaction)
    {}

    // Throws BadValueException when the incoming entry is no index entry.
    bool IsValid() const override;
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstBoxedKey GetKey() const override { return incoming.GetKey(); }
    ConstBoxedValue GetValue() const override { return incoming.GetValue(); }
    void MoveFirst() override { incoming.MoveFirst(); }
    void MoveNext() override { incoming.MoveNext(); }
    std::int32_t GetTag() const override { return -1; }
    void SetBypassed(bool /*bypassed*/) override {}

    const Version& GetTransaction() const { return transaction; }

private:
    StageIterator& incoming;
    Version transaction;
};
