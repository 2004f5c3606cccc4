#pragma once

#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/LentFunction.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleWriteBatch.h"

#include <functional>
#include <memory>
#include <optional>

// Makes new, empty batches of one store. Callable from any thread, also while the store is busy on
// its own, for as long as the store that handed it out lives.
using TupleWriteBatchFactory = std::function<std::shared_ptr<TupleWriteBatch>()>;

// A store of tuple keys and tuple values: the metadata store, the in-memory tuple store and the
// wrappers that reach a tuple store served by an actor. Writes go through a batch that the same
// store made; reads return an iterator positioned on the first record of the query's range.
class TupleKeyStore
{
public:
    virtual ~TupleKeyStore() = default;

    // A new, empty batch of this store.
    virtual std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const = 0;

    // Applies the batch. REQUIRES: the batch was made by this store's CreateWriteBatch or its
    // write batch factory.
    virtual void Commit(std::shared_ptr<TupleWriteBatch> batch) = 0;

    virtual std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const = 0;

    // Writes pending state to the store's backing storage.
    virtual void Flush() = 0;

    // A factory whose batches are the ones CreateWriteBatch makes, for a caller that reaches the
    // store through an actor and would otherwise pay a round trip for each empty batch; empty
    // when the store makes its batches only through CreateWriteBatch.
    virtual TupleWriteBatchFactory GetWriteBatchFactory() const { return nullptr; }

    // Sees a record's key and value in place, valid only during the call.
    using RecordVisitor = LentFunction<void(const ConstTuple& key, const ConstTuple& value)>;

    // The record GetIterator(KeyRangeQuery::FromRange(range)) would show first, handed to
    // `visit`; false, without calling it, when the range holds none. The same record, errors and
    // counters as that iterator's IsValid, GetKey and GetValue, which is the default; a store with
    // a cheaper road to a single record overrides it.
    virtual bool VisitFirst(const TupleRange& range, const RecordVisitor& visit) const
    {
        const std::unique_ptr<TupleIterator> iterator =
            GetIterator(KeyRangeQuery::FromRange(range));
        if (!iterator->IsValid())
        {
            return false;
        }
        visit(iterator->GetKey(), iterator->GetValue());
        return true;
    }

    // The record GetIterator(query) would show first, copied out; none when it shows none. The
    // same record and errors as that iterator, which is the default; a store with a cheaper road
    // for some queries overrides it. For a caller that reaches the store through an actor, where
    // a visitor lent across the hand-off could outlive the caller's wait.
    virtual std::optional<KeyValue> GetFirstRecord(const KeyRangeQuery& query) const
    {
        const std::unique_ptr<TupleIterator> iterator = GetIterator(query);
        if (!iterator->IsValid())
        {
            return std::nullopt;
        }
        return KeyValue(iterator->GetKey(), iterator->GetValue());
    }
};

// Whether the query's first record is the first record of its range in the live store: no
// snapshot, resume key or limit moves it, so VisitFirst over the range finds it.
inline bool FirstRecordIsTheLiveRangesFirst(const KeyRangeQuery& query)
{
    return query.snapshotId == KeyRangeQuery::LiveSnapshot &&
           query.maxKeys == KeyRangeQuery::Unlimited && query.maxSize == KeyRangeQuery::Unlimited &&
           query.resumeKey.IsEmpty();
}
