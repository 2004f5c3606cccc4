/*
 * Opens the local metadata database and puts the key-store actor over it. CreateAndCheckKeyStore
 * calls CreateKeyStore, which builds and opens the store, insists on a node identity for an
 * existing database and creates the actor; it then asks that actor for the figures of the
 * integrity check. The actor's factory collects the hash, synchroniser and settings parameters,
 * using the progress, corruption, filter and range helpers defined above it. The start-up guard
 * supplies the error handlers throughout. The two utilisation functions stand apart and serve
 * CheckMetadataFileUtilization.
 */
#include "FileSystem/Client/MetadataServicesHostKeyStore.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/FormatDataSize.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "KeyStore/LMDBStore/LMDBStore.h"
#include "KeyStore/Wrappers/AsyncFlushKeyStoreWrapper.h"
#include "MetaStore/Common/BasicSettings.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "MetaStore/MetaStore/ClientMetaStoreParams.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/LayoutKvHelper.h"
#include "Node/Node.h"

#include <boost/format.hpp>

#include <atomic>
#include <cmath>
#include <utility>

namespace {

constexpr std::uint64_t ProgressReports = 200;
// 1 << 30 bytes is 1 GiB. The comparison includes the limit, so a file of exactly 1,073,741,824
// bytes is checked and one a byte smaller is not, unless forced.
constexpr std::uint64_t UtilizationCheckSize = std::uint64_t{1} << 30;
constexpr double WellUsedShare = 0.7;

TupleRange WholeKeySpace(std::uint8_t space)
{
    return KvHelperSupport::MakePrefixRange(MakeTuple(space));
}

} // namespace

IntegrityCheckProgress::IntegrityCheckProgress(std::uint64_t total, StatusSink sink)
    : total(total)
    , sink(std::move(sink))
{}

void IntegrityCheckProgress::operator()(std::uint64_t processed) const
{
    // An empty sink is allowed and simply means that no progress is shown.
    if (sink)
    {
        sink(0, FormatMessage(processed, total));
    }
}

std::string IntegrityCheckProgress::FormatMessage(std::uint64_t processed, std::uint64_t total)
{
    std::string progress;
    // With no known total there is nothing to divide by, so the plain count is shown. Otherwise 1
    // of 3 entries gives 33.33, rounded to 33 and printed as "33%"; in the format string %1% is
    // the value and %% a literal percent sign.
    if (total != 0)
    {
        const double percent =
            std::round(static_cast<double>(processed) * 100.0 / static_cast<double>(total));
        progress = (boost::format("%1%%%") % percent).str();
    }
    else
    {
        progress = (boost::format("processed keys: %1%") % processed).str();
    }
    return (boost::format("Performing a metadata integrity check (do not shut down Zelto during "
                          "this step)... "
                          "%s") %
            progress)
        .str();
}

std::uint64_t IntegrityCheckProgress::ReportingInterval(std::uint64_t entries)
{
    // Spreads about 200 reports over a large store: 100,000 entries give an interval of 500. Below
    // 200 entries the division yields 0, which is raised to 1, so the result is never zero.
    const std::uint64_t interval = entries / ProgressReports;
    return interval <= 1 ? 1 : interval;
}

KeyStoreCorruptionCallback::KeyStoreCorruptionCallback(FilespaceStartupErrorHandler handler)
    : handler(std::move(handler))
{}

void KeyStoreCorruptionCallback::operator()(KeyStoreCorruptionError kind,
                                            const std::string& details) const
{
    // The guard's handler takes a single text, so the kind of error survives only as the suffix
    // added to the details.
    handler(details + " Error code: " + ToString(kind));
}

bool MetadataSnapshotFilter(const ConstKeyValue& record)
{
    TupleElementIterator element(record.key);
    // A key without elements has no leading number to test and is left out.
    if (element.IsEnd())
    {
        return false;
    }
    const std::uint8_t space = KvHelperSupport::LowByte(element.Get());
    // Spaces 2, 3 and 17 pass, and so does everything from 19 up. 18 falls into the gap and is
    // rejected, while a new space numbered 19 or higher is let through without a change here.
    return space == 2 || space == 3 || space == 17 || space >= 19;
}

std::vector<TupleRange> MakeMetadataWriteOnlyRanges()
{
    const Auth::V6::PrincipalKeyValueHelper principals;
    // The entries differ in width: WholeKeySpace covers all keys under one leading number, whereas
    // the last entry covers only keys that begin with 18 followed by 20, not the rest of space 18.
    return {
        // Built before the set-up knows the filespace version; the range does not depend on it.
        ObjectLayout::LayoutKvHelper::MakeObjectRecordsRange(),
        WholeKeySpace(13),
        principals.GetFilespaceKeyEntriesRange(),
        principals.GetScramRecordsRange(),
        WholeKeySpace(15),
        KvHelperSupport::MakePrefixRange(MakeTuple(std::uint8_t{18}, std::uint8_t{20})),
    };
}

bool IsUtilizationCheckDue(std::uint64_t fileSize, bool forced)
{
    return fileSize >= UtilizationCheckSize || forced;
}

std::optional<std::string> MakeUtilizationWarning(std::uint64_t fileSize,
                                                  std::uint64_t metadataSize)
{
    // Only the debug condition brings an empty file here; it has no share to report, and the
    // share below would be 0/0, a NaN made into an unsigned number.
    if (fileSize == 0)
    {
        return std::nullopt;
    }
    const double file = static_cast<double>(fileSize);
    const double metadata = static_cast<double>(metadataSize);
    // This also catches metadata larger than the file, so the subtraction below cannot go negative
    // and the reported figure is at most 70.
    if (metadata > WellUsedShare * file)
    {
        return std::nullopt;
    }
    // For a 2 GiB file with 1 GiB of metadata, (2 - 1) / 2 is 0.5, which leaves 0.5 and is
    // reported as 50%. The cast cuts off decimals and does not round.
    const auto utilization = static_cast<unsigned>((1.0 - (file - metadata) / file) * 100.0);
    return "The metadata cache file is utilized at " + std::to_string(utilization) +
           "%. If performance issues are observed, consider resetting the local metadata "
           "cache.\n    Metadata file size: " +
           FormatDataSize(fileSize, false) +
           "\n    Metadata size: " + FormatDataSize(metadataSize, false);
}

// The host's members that build and check the key store.

namespace {

std::uint64_t EntryCount(KeyStore& store)
{
    const KeyStoreStats stats = store.GetKeyStoreStats();
    // A store without LMDB statistics counts as 0 entries. The progress text then shows processed
    // keys in place of a percentage, and the reporting interval is 1.
    return stats.lmdbStats ? stats.lmdbStats->entries : 0;
}

} // namespace

void MetadataServicesHost::CreateAndCheckKeyStore()
{
    // The member is set before the query below, so if that query throws, StopActors in
    // CreateServices finds the actor and stops it.
    keyStore = CreateKeyStore();
    const IntegrityCheckData check =
        ExternalQuery<>::AwaitCall(0, keyStore, &MetaStoreControlInternal::GetIntegrityCheckData);
    RecordProperty("IntegrityCheckStats",
                   "duration: " + std::to_string(check.checkDurationMs) +
                       "ms; checked keys: " + std::to_string(check.checkedKeys));
}

ActorRef MetadataServicesHost::CreateKeyStore()
{
    const KeyStackVersion version = CurrentKeyStackVersion();
    // Shared ownership lets the actor's factory keep the store after this function has returned.
    const std::shared_ptr<PersistentKeyStore> store = CreatePersistentStore();
    const bool created = OpenPersistentStore(*store);
    // A database without the identity it was written under cannot be checked against it; only a
    // new one may start without a valid node file.
    if (!created && Params().node->GetIdentity().nodeUuid.is_nil())
    {
        // Only the exception thrown by the handler prevents the actor from being created; there is
        // no return after the call.
        Params().startupGuard->GetCorruptionErrorHandler(version)(
            "Missing or corrupted node config file.");
    }
    // The factory captures this and reads the parameters when it runs, so the host and everything
    // its parameters point to must still be alive then.
    return System().CreateActorOf(
        System().GetDefaultDispatcher(), KeyStoreName,
        [this, version, store, created]() -> std::unique_ptr<Actor> {
            const FilespaceStartupGuard& guard = *Params().startupGuard;
            const NodeIdentity identity = Params().node->GetIdentity();
            // Counted on the opened store before the actor takes it over; it serves both as the
            // total for the percentage and as the base of the reporting interval.
            const std::uint64_t entries = EntryCount(*store);

            MetaStoreHashParams hash;
            // Ties the empty start to what Open reported: only a database created by this call may
            // be without metadata.
            hash.startWithEmptyMetadata = created;
            hash.nodeConfigVersion = identity.recordedVersion;
            hash.corruptionCallback =
                KeyStoreCorruptionCallback(guard.GetCorruptionErrorHandler(version));
            hash.progress = MetaStoreHashParams::Progress{
                IntegrityCheckProgress(entries, Params().environment->startupStatus),
                IntegrityCheckProgress::ReportingInterval(entries)};

            ClientSynchronizerParams synchronizer;
            synchronizer.suppressStaleNotification = guard.ShouldSyncStaleMetadata();
            synchronizer.onStaleMetadata = guard.GetStaleMetadataErrorHandler(version);
            synchronizer.onUnresolvableConflict =
                guard.GetUnresolvableConflictFailureErrorHandler(version);

            // The actor gets its own copy, so later changes to the caller's settings do not reach
            // it. A null pointer gives default settings.
            auto settings = Params().settings != nullptr
                                ? std::make_shared<BasicSettings>(*Params().settings)
                                : std::make_shared<BasicSettings>();
            ClientMetaStoreParams record(store, identity.nodeIndex, std::move(settings),
                                         std::move(hash), std::move(synchronizer));
            record.writeOnlyRanges = MakeMetadataWriteOnlyRanges();
            record.snapshotParams.filter = MetadataSnapshotFilter;
            // The record is a local passed by reference, so an override may move from it but must
            // not keep a reference to it. The call is virtual, which lets a host variant supply
            // another actor.
            return CreateClientMetaStore(record);
        });
}

std::unique_ptr<PersistentKeyStore> MetadataServicesHost::CreatePersistentStore() const
{
    const FilespaceStartupErrorHandler handler =
        Params().startupGuard->GetCorruptionErrorHandler(CurrentKeyStackVersion());
    // Once per process: the event keeps the first filespace's handler.
    static std::atomic<bool> firstCall{true};
    // The atomic exchange returns true to exactly one caller, even when several filespaces start
    // on different threads.
    if (firstCall.exchange(false) && DebugPointManager::IsEnabled())
    {
        DebugPointManager::Instance().RegisterEvent(SimulateCorruptionEvent, handler);
    }
    // CreateKeyComparator is virtual, so a host variant sets the key order of its database without
    // replacing this method.
    auto lmdb = std::make_shared<LMDBStore>(CreateKeyComparator(), LMDBStore::defaultFlags,
                                            LMDBStore::MapGrowth());
    return std::make_unique<AsyncFlushKeyStoreWrapper>(std::move(lmdb));
}

std::string MetadataServicesHost::GetStorePath() const
{
    // Poco treats the first path as a directory even without a trailing separator: a state folder
    // /data/state and the name metadb give /data/state/metadb.
    return Poco::Path(Params().environment->stateFolder, Params().storeName).toString();
}

bool MetadataServicesHost::OpenPersistentStore(PersistentKeyStore& store)
{
    const FilespaceStartupErrorHandler handler =
        Params().startupGuard->GetCorruptionErrorHandler(CurrentKeyStackVersion());
    // Only the value 1 empties the folder; every other value keeps the existing database.
    const auto policy = Params().environment->resourcePolicy == 1
                            ? PersistentKeyStore::ResourcePolicy::CleanUp
                            : PersistentKeyStore::ResourcePolicy::Keep;
    const PersistentKeyStore::OpenResult result = store.Open(GetStorePath(), policy);
    // Attached only once Open has returned, so an exception from Open itself goes straight to the
    // caller and not through this handler.
    store.SetFatalErrorHandler(handler);
    return result == PersistentKeyStore::OpenResult::Created;
}
