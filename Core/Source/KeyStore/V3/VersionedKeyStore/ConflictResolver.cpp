/*
 * Gathers what is needed to resolve conflicts between an incoming transaction and local changes:
 * the conflicting pairs and the full updates of both sides. The constructor does the loading:
 * SetUpTxIds derives the transaction ids from the pairs, CollectTransactionUpdates turns the
 * incoming records into updates, and LoadOurUpdates reads our transactions back from the store by
 * those ids. The getters then answer from these lists, with or without the conflicting keys.
 */
#include "KeyStore/V3/VersionedKeyStore/ConflictResolver.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyValue.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "KeyStore/V3/VersionedKeyStore/KeyStoreUpdateIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/Common/ConflictResolver.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace V3 {

namespace ConflictResolverLocal {

using UpdateFormat = std::string (*)(const KeyValueUpdate&);

// "TransactionUpdates(size=<n>\n" then each update on a line of its own, indented by four
// blanks, then ")".
std::string FormatTransactionUpdates(const TransactionUpdates& updates, UpdateFormat format)
{
    std::string text = "TransactionUpdates(size=" + std::to_string(updates.size()) + "\n";
    for (const KeyValueUpdate& update : updates)
    {
        text += "    ";
        text += format(update);
        text += "\n";
    }
    text += ")";
    return text;
}

// The leading blank separates "none." from the colon that ends the label in LogUpdates.
std::string DescribeList(const TransactionUpdates& updates, UpdateFormat format)
{
    return updates.empty() ? std::string(" none.") : FormatTransactionUpdates(updates, format);
}

} // namespace ConflictResolverLocal

std::string FormatTransactionUpdates(const TransactionUpdates& updates, bool raw)
{
    return ConflictResolverLocal::FormatTransactionUpdates(
        updates, raw ? FormatKeyValueUpdateRaw : FormatKeyValueUpdateBrief);
}

// Rewinds the iterator first, so its position on entry does not matter. An iterator without
// records gives an empty list.
TransactionUpdates CollectTransactionUpdates(TupleIterator& records)
{
    TransactionUpdates updates;
    for (records.MoveFirst(); records.IsValid(); records.MoveNext())
    {
        const ConstTuple key = records.GetKey();
        KeyValueUpdate update;
        // Any kind other than Live becomes a Delete, so records that are no change must be kept
        // out beforehand, as LoadOurUpdates does with snapshot records.
        update.kind = GetRecordKind(key) == static_cast<std::uint8_t>(RecordKind::Live)
                          ? KeyStoreOperation::Put
                          : KeyStoreOperation::Delete;
        update.key.Assign(GetRecordUserKey(key));
        update.version = GetRecordVersion(key);
        update.value.Assign(records.GetValue());
        updates.push_back(std::move(update));
    }
    return updates;
}

// Keeps the pointers it is given instead of copying what they point to: later getters read the
// conflict list again, so it must outlive the resolver.
ConflictResolver::ConflictResolver(VersionedKeyStore* store, const VersionVector* ourSyncTime,
                                   const VersionVector* theirSyncTime,
                                   TupleIterator& theirTransaction, TransactionConflicts* conflicts)
    : Logger("TransactionConflicts")
    , store(store)
    , ourSyncTime(ourSyncTime)
    , theirSyncTime(theirSyncTime)
    , conflicts(conflicts)
{
    // Must come before LoadOurUpdates, which reads the ids collected here. It also throws on
    // inconsistent pairs before any record is read.
    SetUpTxIds();
    theirUpdates = CollectTransactionUpdates(theirTransaction);
    ourUpdates = LoadOurUpdates();
    // The filtered lists are built just for the log, so the level is checked first.
    if (IsEnabled(LogLevel::Debug))
    {
        LogUpdates("Our", ourUpdates, GetOurUpdates(false));
        LogUpdates("Their", theirUpdates, GetTheirUpdates(false));
    }
}

ConflictResolver::~ConflictResolver() = default;

void ConflictResolver::SetUpTxIds()
{
    const bool warn = IsEnabled(LogLevel::Warning);
    const bool trace = IsEnabled(LogLevel::Trace);
    if (warn)
    {
        Log(LogLevel::Warning, "TransactionConflicts detected:");
        Log(LogLevel::Warning, "Our sync time = ", ourSyncTime->ToString());
        Log(LogLevel::Warning, "Their sync time = ", theirSyncTime->ToString());
    }
    for (const TransactionConflict& pair : *conflicts)
    {
        const KeyValueUpdate& ours = pair.first;
        const KeyValueUpdate& theirs = pair.second;
        if (warn)
        {
            Log(LogLevel::Warning, "Our key = ", FormatKeyValueUpdateBrief(ours));
            Log(LogLevel::Warning, "Their key = ", FormatKeyValueUpdateBrief(theirs));
        }
        if (trace)
        {
            Log(LogLevel::Trace, "Our key = ", FormatKeyValueUpdateRaw(ours));
            Log(LogLevel::Trace, "Their key = ", FormatKeyValueUpdateRaw(theirs));
        }
        // The zero Version stands for "no id taken yet". The first pair with another version sets
        // ourTxId, and later pairs leave it alone.
        if (ourTxId == Version())
        {
            ourTxId = ours.version;
        }
        else if (ourTxId != ours.version)
        {
            // Our side commits as it goes, so the keys of one incoming transaction may well be
            // ours from several unsynchronised transactions. Refusing that would fail this apply
            // on every later run too: the same batch comes again and synchronisation stalls.
            // Each pair carries its own versions, so the resolution stays per key, the same as
            // the peer's would be.
            Log(LogLevel::Warning, "Multiple transactions: ", ourTxId.ToString(), "<->",
                ours.version.ToString());
        }
        // The zero Version stamps no transaction: there is nothing of it to read back.
        if (ours.version != Version() &&
            std::find(ourTxIds.begin(), ourTxIds.end(), ours.version) == ourTxIds.end())
        {
            // Each id is kept once, or a transaction with two conflicting keys would be read back
            // twice: pairs with our versions A, B, A give the list A, B.
            ourTxIds.push_back(ours.version);
        }
        if (theirTxId == Version())
        {
            theirTxId = theirs.version;
        }
        else if (theirTxId != theirs.version)
        {
            // The incoming side is a single transaction, so its pairs must agree on the version:
            // A, A passes, while A, B throws out of the constructor.
            THROW_EXCEPTION(
                InternalErrorException("The conflict affects multiple transactions on their side."),
                theirTxId.ToString(), theirs.version.ToString());
        }
    }
    // Makes the order in which LoadOurUpdates reads the transactions depend on their versions, not
    // on the order of the pairs.
    std::sort(ourTxIds.begin(), ourTxIds.end());
}

TransactionUpdates ConflictResolver::LoadOurUpdates() const
{
    // Records kept for snapshots carry the version of the transaction that wrote them, but they
    // are copies of superseded values, not changes of our transaction: read back as updates they
    // would give a strategy a second, older value of the key.
    const std::vector<Tuple> snapshotRecords{
        MakeTuple(static_cast<std::uint8_t>(RecordKind::Snapshot))};
    TransactionUpdates all;
    for (const Version& txId : ourTxIds)
    {
        // The bounds lie one version apart, so that the iterator covers a single transaction: for
        // counter 8, `from` holds 7 and `to` holds 8.
        const VersionVector from{txId - 1};
        const VersionVector to{txId};
        KeyStoreUpdateIterator updates(*this, *store->GetKeyStore(), from, to, 0, 0,
                                       snapshotRecords,
                                       std::make_unique<KeyStoreUpdateIterator::SteadyClock>());
        TransactionUpdates one = CollectTransactionUpdates(updates);
        all.insert(all.end(), std::make_move_iterator(one.begin()),
                   std::make_move_iterator(one.end()));
    }
    return all;
}

TransactionConflicts ConflictResolver::GetConflicts() const
{
    return *conflicts;
}

// The stored list stays complete; the filter runs at each call against the conflict pairs as they
// are then.
TransactionUpdates ConflictResolver::GetOurUpdates(bool includeConflicting) const
{
    return includeConflicting ? ourUpdates : WithoutConflictingKeys(ourUpdates, *conflicts);
}

TransactionUpdates ConflictResolver::GetTheirUpdates(bool includeConflicting) const
{
    return includeConflicting ? theirUpdates : WithoutConflictingKeys(theirUpdates, *conflicts);
}

// The leading :: picks the free function, since the plain name would find this one-argument method
// instead.
bool ConflictResolver::IsConflictingKey(const ConstTuple& key) const
{
    return ::IsConflictingKey(key, *conflicts);
}

void ConflictResolver::LogUpdates(const char* side, const TransactionUpdates& all,
                                  const TransactionUpdates& nonConflicting) const
{
    Log(LogLevel::Debug, "");
    Log(LogLevel::Debug, side,
        " updates:", ConflictResolverLocal::DescribeList(all, FormatKeyValueUpdateBrief));
    Log(LogLevel::Debug, side, " non-conflicting:",
        ConflictResolverLocal::DescribeList(nonConflicting, FormatKeyValueUpdateBrief));
    // Arguments are evaluated before Log is entered, so without this check the raw texts would be
    // built even when Trace is off.
    if (IsEnabled(LogLevel::Trace))
    {
        Log(LogLevel::Trace, side,
            " updates:", ConflictResolverLocal::DescribeList(all, FormatKeyValueUpdateRaw));
        Log(LogLevel::Trace, side, " non-conflicting:",
            ConflictResolverLocal::DescribeList(nonConflicting, FormatKeyValueUpdateRaw));
    }
}

} // namespace V3
