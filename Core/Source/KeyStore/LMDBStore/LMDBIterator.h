#pragma once

#include "KeyStore/Common/KeyComparator.h"
#include "KeyStore/Common/KeyRange.h"
#include "KeyStore/Common/KeyStoreFatalErrorHandler.h"
#include "KeyStore/Common/KeyStoreIterator.h"
#include "KeyStore/LMDBStore/LMDBReadTransaction.h"

#include <lmdb.h>

#include <memory>

class LMDBStore;

// The cursor walk shared by both directions over one read transaction of an LMDB store. Every
// operation first checks that the transaction is still valid (InvalidIteratorException "The
// iterator is no longer valid." otherwise); LMDB failures throw through
// ProcessLMDBReturnCode<IoException>. Keys and values point into the database map and stay valid
// until the iterator moves or is destroyed.
template <typename Interface, bool Reverse>
class BasicLMDBIterator final : public Interface
{
public:
    // Positions the iterator as MoveFirst does.
    BasicLMDBIterator(MDB_dbi database, std::shared_ptr<LMDBReadTransaction> transaction,
                      KeyRange range, const LMDBStore& store,
                      const KeyStoreFatalErrorHandler* fatalErrorHandler);
    ~BasicLMDBIterator() override;

    void MoveFirst() override;
    void MoveNext() override;
    bool IsValid() const override;
    bool HasMore() const override { return false; }
    MemRange GetKey() const override;
    MemRange GetValue() const override;

private:
    // Runs one cursor operation; MDB_NOTFOUND leaves the iterator invalid.
    void Step(MDB_cursor_op operation, MDB_val* key = nullptr);

    std::shared_ptr<LMDBReadTransaction> transaction;
    MDB_cursor* cursor = nullptr;
    MDB_val currentKey{0, nullptr};
    MDB_val currentValue{0, nullptr};
    bool valid = false;
    KeyRange range;
    std::shared_ptr<KeyComparator> comparator;
    const KeyStoreFatalErrorHandler* fatalErrorHandler;
};

using LMDBIterator = BasicLMDBIterator<KeyStoreIterator, false>;
using LMDBReverseIterator = BasicLMDBIterator<KeyStoreReverseIterator, true>;
