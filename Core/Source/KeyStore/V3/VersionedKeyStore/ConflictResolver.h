#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/VersionVector.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/TupleIterator.h"
#include "MetaStore/Common/TransactionConflictsProvider.h"

#include <string>
#include <vector>

namespace V3 {

class VersionedKeyStore;

// The conflict of one incoming transaction with our own, not yet synchronised ones, as the
// versioned key store hands it to the resolution strategies: the conflicting pairs, every update
// of their transaction and every update of ours, read back from the store's version index. Our
// side may span several transactions (we commit key by key while the peer wrote the keys
// together): our updates are then those of each of them, in version order, and every pair keeps
// its own versions. Lives on the stack of one resolution; logger "TransactionConflicts".
//
// Logs at warning the two sync times and every pair, values in the brief form (key, kind,
// version, value size): values hold file names and wrapped keys, so whole values are written
// only at trace level; a pair whose ours version differs from the first pair's adds a
// "Multiple transactions: " warning. At debug it writes both update lists.
class ConflictResolver : public TransactionConflictsProvider, public Logger
{
public:
    // `store`, the sync times and the conflict list are borrowed and must outlive the resolver;
    // `theirTransaction` (record keys of the layout and their values) is read whole here and not
    // kept. Throws InternalErrorException "The conflict affects multiple transactions on their
    // side." at the first pair whose theirs version differs, naming both versions: one incoming
    // transaction is resolved at a time. Errors of the store and of the record keys pass
    // through.
    ConflictResolver(VersionedKeyStore* store, const VersionVector* ourSyncTime,
                     const VersionVector* theirSyncTime, TupleIterator& theirTransaction,
                     TransactionConflicts* conflicts);
    ~ConflictResolver() override;

    TransactionConflicts GetConflicts() const override;
    TransactionUpdates GetOurUpdates(bool includeConflicting) const override;
    TransactionUpdates GetTheirUpdates(bool includeConflicting) const override;

    // Whether the key equals our or their key of some pair.
    bool IsConflictingKey(const ConstTuple& key) const;

    // The transaction of each side, fixed at construction; ours is the first pair's.
    const Version& GetOurTxId() const { return ourTxId; }
    const Version& GetTheirTxId() const { return theirTxId; }
    // Every distinct transaction of our side, in version order.
    const std::vector<Version>& GetOurTxIds() const { return ourTxIds; }

private:
    // Logs the conflict and takes each side's transaction id from the pairs.
    void SetUpTxIds();
    // The records of our transactions, read back through the version index.
    TransactionUpdates LoadOurUpdates() const;
    void LogUpdates(const char* side, const TransactionUpdates& all,
                    const TransactionUpdates& nonConflicting) const;

    VersionedKeyStore* store;
    const VersionVector* ourSyncTime;
    const VersionVector* theirSyncTime;
    Version ourTxId;
    Version theirTxId;
    std::vector<Version> ourTxIds;
    TransactionConflicts* conflicts;
    TransactionUpdates theirUpdates;
    TransactionUpdates ourUpdates;
};

// The updates of a stream of raw records (record keys of the layout and their values), from its
// first record on: a key whose element 0 is 1 gives a put, any other kind a delete.
TransactionUpdates CollectTransactionUpdates(TupleIterator& records);

// "TransactionUpdates(size=<n>" and a newline, then every update on a line of its own indented
// by four blanks, then ")": updates in their brief form (value sizes only), or with `raw` their
// values in hex, which belongs in trace records only.
std::string FormatTransactionUpdates(const TransactionUpdates& updates, bool raw = false);

} // namespace V3
