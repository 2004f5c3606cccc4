/*
 * Walks an LMDB cursor over a key range whose bounds are both inclusive, forwards or backwards.
 * MoveFirst seeks to the near bound and MoveNext takes one step; both go through Step, which keeps
 * the current key and value as views into the map. Moving does not test the far bound: IsValid
 * does, so callers ask it after a move and before reading.
 */
#include "KeyStore/LMDBStore/LMDBIterator.h"

#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/LMDBStore/LMDBErrors.h"
#include "KeyStore/LMDBStore/LMDBStore.h"

namespace {

MDB_val ToValue(const MutableBuffer& buffer)
{
    return MDB_val{buffer.GetSize(), const_cast<char*>(buffer.GetBegin())};
}

MemRange ToRange(const MDB_val& value)
{
    return MemRange(static_cast<const char*>(value.mv_data), value.mv_size);
}

} // namespace

template <typename Interface, bool Reverse>
BasicLMDBIterator<Interface, Reverse>::BasicLMDBIterator(
    MDB_dbi database, std::shared_ptr<LMDBReadTransaction> transaction, KeyRange range,
    const LMDBStore& store, const KeyStoreFatalErrorHandler* fatalErrorHandler)
    : transaction(std::move(transaction))
    , range(std::move(range))
    , comparator(store.GetComparator())
    , fatalErrorHandler(fatalErrorHandler)
{
    // The member is named through this because the parameter of the same name has been moved from
    // and is null.
    cursor = this->transaction->OpenCursor(database, *fatalErrorHandler);
    MoveFirst();
}

template <typename Interface, bool Reverse>
BasicLMDBIterator<Interface, Reverse>::~BasicLMDBIterator()
{
    if (cursor != nullptr)
    {
        transaction->CloseCursor(cursor);
    }
}

template <typename Interface, bool Reverse>
void BasicLMDBIterator<Interface, Reverse>::Step(MDB_cursor_op operation, MDB_val* key)
{
    if (key != nullptr)
    {
        // For MDB_SET_RANGE LMDB reads the search key from currentKey, then overwrites it with the
        // key found.
        currentKey = *key;
    }
    const int status = mdb_cursor_get(cursor, &currentKey, &currentValue, operation);
    if (status == MDB_NOTFOUND)
    {
        valid = false;
        return;
    }
    ProcessLMDBReturnCode<IoException>(status, *fatalErrorHandler);
    valid = true;
}

template <typename Interface, bool Reverse>
void BasicLMDBIterator<Interface, Reverse>::MoveFirst()
{
    transaction->EnsureIsValid();
    if constexpr (!Reverse)
    {
        if (range.begin.IsEmpty())
        {
            Step(MDB_FIRST);
        }
        else
        {
            MDB_val begin = ToValue(range.begin);
            // Lands on the first key at or after the bound: with keys 10, 20 and 30, a begin of 15
            // gives 20.
            Step(MDB_SET_RANGE, &begin);
        }
    }
    else
    {
        if (range.end.IsEmpty())
        {
            Step(MDB_LAST);
            return;
        }
        // The seek finds the first key at or after the bound, which may be one too far. With keys
        // 10, 20 and 30, an end of 25 lands on 30 and steps back to 20, while an end of 20 stays
        // on 20.
        MDB_val end = ToValue(range.end);
        Step(MDB_SET_RANGE, &end);
        if (!valid)
        {
            // Every key sorts before `end`.
            Step(MDB_LAST);
        }
        else if (mdb_cmp(transaction->GetTransaction(), mdb_cursor_dbi(cursor), &end, &currentKey) <
                 0)
        {
            Step(MDB_PREV);
        }
    }
}

template <typename Interface, bool Reverse>
void BasicLMDBIterator<Interface, Reverse>::MoveNext()
{
    transaction->EnsureIsValid();
    Step(Reverse ? MDB_PREV : MDB_NEXT);
}

template <typename Interface, bool Reverse>
bool BasicLMDBIterator<Interface, Reverse>::IsValid() const
{
    // A stale transaction throws here instead of looking like the end of the range.
    transaction->EnsureIsValid();
    if (!valid)
    {
        return false;
    }
    if constexpr (!Reverse)
    {
        return range.end.IsEmpty() ||
               comparator->Compare(ToRange(currentKey), range.end.GetMemRange()) <= 0;
    }
    else
    {
        return range.begin.IsEmpty() ||
               comparator->Compare(ToRange(currentKey), range.begin.GetMemRange()) >= 0;
    }
}

template <typename Interface, bool Reverse>
MemRange BasicLMDBIterator<Interface, Reverse>::GetKey() const
{
    transaction->EnsureIsValid();
    return ToRange(currentKey);
}

template <typename Interface, bool Reverse>
MemRange BasicLMDBIterator<Interface, Reverse>::GetValue() const
{
    transaction->EnsureIsValid();
    return ToRange(currentValue);
}

// The member definitions are in this source file, so other files link against these two
// instantiations.
template class BasicLMDBIterator<KeyStoreIterator, false>;
template class BasicLMDBIterator<KeyStoreReverseIterator, true>;
