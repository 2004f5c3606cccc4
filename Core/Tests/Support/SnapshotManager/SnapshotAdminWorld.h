/*
 * Runs the snapshot administration's collaborators as actors whose state lives outside them, in
 * records held by shared pointer. A call from the code under test reaches an actor, which locks
 * its record, notes the call and answers from the settings found there. The test holds the same
 * records, so it can change an answer or read the history while the actors run, provided it takes
 * the record's mutex. The world at the end creates records, actor system and actors in that order
 * and stops the system before any of them goes away.
 */
#pragma once

// Test support for the snapshot administration: recording stand-ins of the actors the schedule
// clients and the entry point talk to (the metadata store over an in-memory tuple store, the
// key-range locking service, the user session, the snapshot service and the telemetry client),
// on a threaded actor system so that the test thread may block on them as a REST thread does.
// Every stand-in keeps what it saw in a shared record the test reads under its mutex.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Auth/SessionInfoProvider.h"
#include "FileSystem/Auth/UserSession.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "KeyStore/SnapshotManager/SnapshotSchedule.h"
#include "KeyStore/SnapshotManager/SyncSnapshotSchedulerClient.h"
#include "MetaStore/Common/SnapshotManagerBase.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SnapshotAdminTest {

// The in-memory metadata store, the number of commits it took and its synchronisations with the
// hub: each runs `onSynchronize` (when set) under the mutex, as the hub's answer arriving.
struct StoreRecord
{
    // Not recursive, so `onSynchronize`, which runs with it held, must work on the store it is
    // given and must not call Commits() or Schedules().
    std::mutex mutex;
    TupleMemKeyStore store;
    // Counts calls of the actor's Commit; what `onSynchronize` writes straight into the store is
    // not included.
    int commits = 0;
    std::function<void(TupleMemKeyStore&)> onSynchronize;

    int Commits()
    {
        const std::lock_guard lock(mutex);
        return commits;
    }
    // Every schedule stored, in key order.
    std::vector<SnapshotSchedule> Schedules()
    {
        const std::lock_guard lock(mutex);
        std::vector<SnapshotSchedule> schedules;
        // The lock is kept for the whole walk, so no commit through the actor can change the store
        // between two steps.
        for (auto it = store.GetIterator(KeyRangeQuery(MakeSchedulesRange())); it->IsValid();
             it->MoveNext())
        {
            schedules.push_back(ParseSchedule(it->GetValue()));
        }
        return schedules;
    }
};

// Forwards the tuple store calls to the record's store, one at a time under its mutex. The
// synchronisation controls other than Synchronize do nothing.
class StoreActor final : public CallableActor<TupleKeyStore, SynchronizerControl>
{
public:
    explicit StoreActor(std::shared_ptr<StoreRecord> record)
        : record(std::move(record))
    {}
    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        const std::lock_guard lock(record->mutex);
        return record->store.CreateWriteBatch();
    }
    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        const std::lock_guard lock(record->mutex);
        // Counted before the store applies the batch, so an empty batch counts, and so would one
        // whose commit throws.
        ++record->commits;
        record->store.Commit(std::move(batch));
    }
    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        const std::lock_guard lock(record->mutex);
        return record->store.GetIterator(query);
    }
    void Flush() override {}
    void Synchronize() override
    {
        const std::lock_guard lock(record->mutex);
        // Without a callback a synchronisation succeeds and changes nothing.
        if (record->onSynchronize)
        {
            record->onSynchronize(record->store);
        }
    }
    void SuspendSync() override {}
    void ResumeSync() override {}
    SyncStatus GetSyncStatus() const override { return {}; }

private:
    std::shared_ptr<StoreRecord> record;
};

// What the locking service was asked, and how it answers: `grant` decides the lock's result,
// `unlockFailure` makes every release throw TransportException with that message.
struct LockingRecord
{
    std::mutex mutex;
    // Read at each lock call, so a test can grant the first lock and refuse the next by changing
    // it in between.
    bool grant = true;
    std::string unlockFailure;
    std::vector<KeyRangeLocking::LockParams> locks;
    std::vector<std::vector<KeyRangeLocking::UnlockRangeParams>> unlocks;
    // One entry per lock or range release, in arrival order: after one lock and one release, index
    // 0 belongs to the lock and index 1 to the release. It therefore does not run parallel to
    // `locks` or `unlocks`.
    std::vector<MessagePriority> priorities;
};

// Keeps no table of held ranges: two locks on the same range are both granted while `grant` is
// true, and ListLockedRanges stays empty.
class LockingActor final : public CallableActor<KeyRangeLocking::KeyRangeLockingBase>
{
public:
    explicit LockingActor(std::shared_ptr<LockingRecord> record)
        : record(std::move(record))
    {}
    KeyRangeLocking::LockResult Lock(const KeyRangeLocking::LockParams& params) override
    {
        const std::lock_guard lock(record->mutex);
        // Noted before the result is given, so a refused lock is listed too.
        record->locks.push_back(params);
        record->priorities.push_back(GetCurrentPriority());
        return {record->grant};
    }
    // Only the release by ranges is supported; releasing by node or by owner throws and leaves no
    // entry in the record.
    void Unlock(NodeId) override { THROW_EXCEPTION(NotImplementedException()); }
    void Unlock(const KeyRangeLocking::LockOwner&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void Unlock(const std::vector<KeyRangeLocking::UnlockRangeParams>& ranges) override
    {
        const std::lock_guard lock(record->mutex);
        // Noted before the failure is thrown, so a test can see that a release was attempted even
        // when it failed.
        record->unlocks.push_back(ranges);
        record->priorities.push_back(GetCurrentPriority());
        if (!record->unlockFailure.empty())
        {
            THROW_EXCEPTION(TransportException(record->unlockFailure));
        }
    }
    std::vector<KeyRangeLocking::LockRangeParams> ListLockedRanges() override { return {}; }
    void RenewLock(NodeId) override {}

private:
    std::shared_ptr<LockingRecord> record;
};

// The user session accepts exactly the token `adminToken`; every check is counted.
struct SessionRecord
{
    std::mutex mutex;
    std::string adminToken = "admin-token";
    // Counts accepted and refused checks alike.
    int checks = 0;

    int Checks()
    {
        const std::lock_guard lock(mutex);
        return checks;
    }
};

// CheckAdminPrivileges is the one call here whose outcome depends on the credentials; the others
// give fixed results whatever token was presented.
class SessionActor final : public CallableActor<Auth::UserSession, Auth::SessionInfoProvider>
{
public:
    explicit SessionActor(std::shared_ptr<SessionRecord> record)
        : record(std::move(record))
    {}
    std::shared_ptr<UserCryptoConfig> Login(const Auth::UserCredentials&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void Logout() override {}
    ShareAccessList GetUserShares() const override { return {}; }
    void CheckAdminPrivileges(const Auth::UserCredentials& credentials) const override
    {
        const std::lock_guard lock(record->mutex);
        ++record->checks;
        // Copied into a std::string so that it can be compared with `adminToken`. Nothing else in
        // the credentials is looked at.
        const std::string token(credentials.crypto.token.begin(), credentials.crypto.token.end());
        if (token != record->adminToken)
        {
            THROW_EXCEPTION(UnauthorizedException("Admin access required"));
        }
    }
    bool IsAdmin() const override { return true; }
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() const override { return nullptr; }
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override { return nullptr; }
    Auth::Principal GetPrincipal() const override
    {
        return Auth::Principal{{"alice", "local", Auth::UserPrincipalType}, {}};
    }

private:
    std::shared_ptr<SessionRecord> record;
};

// The snapshot service: answers every call with `answer` (the creation appends a record named
// as asked, with the next id) or throws `failure`; `calls` names each call with its argument.
struct SnapshotServiceRecord
{
    std::mutex mutex;
    // Also the service's state: a created snapshot is appended here and so shows up in later
    // answers. A test may fill it beforehand.
    SnapshotList answer;
    // Empty means that calls succeed. While it is set, each call that goes through Answer throws
    // it as a ServiceException.
    std::string failure;
    std::vector<std::string> calls;

    std::vector<std::string> Calls()
    {
        const std::lock_guard lock(mutex);
        return calls;
    }
};

class SnapshotServiceActor final : public CallableActor<SnapshotManagerBase>
{
public:
    explicit SnapshotServiceActor(std::shared_ptr<SnapshotServiceRecord> record)
        : record(std::move(record))
    {}
    SnapshotList CreateSnapshot(const std::string& name) override
    {
        return Answer("CreateSnapshot " + name, [&](SnapshotList& list) {
            SnapshotInfo created;
            // Continues from the last entry, not from the highest id: a list ending in id 4 gives
            // 5, but ids 5, 2 give 3. A prepared list should be in ascending order if ids are to
            // stay unique.
            created.id = list.empty() ? 1 : list.back().id + 1;
            created.state = SnapshotState::Valid;
            created.name = name;
            list.push_back(created);
        });
    }
    SnapshotList CreateScheduledSnapshot(const std::string&, const boost::uuids::uuid&) override
    {
        // Thrown without passing through Answer, so `calls` does not show it.
        THROW_EXCEPTION(NotImplementedException());
    }
    SnapshotList DeleteSnapshot(std::uint32_t id) override
    {
        // The list is returned as it stands, with the deleted id still in it; a test that needs it
        // gone must edit `answer` itself.
        return Answer("DeleteSnapshot " + std::to_string(id), [](SnapshotList&) {});
    }
    SnapshotList ListSnapshots() override
    {
        return Answer("ListSnapshots", [](SnapshotList&) {});
    }
    SnapshotStats GetSnapshotStats() const override { THROW_EXCEPTION(NotImplementedException()); }

private:
    // The shared path of create, delete and list: note the call, fail if told to, apply `change`
    // to the stored list, return a copy. `change` runs with the mutex held, so it must not lock
    // the record again.
    template <typename Change>
    SnapshotList Answer(const std::string& call, Change change)
    {
        const std::lock_guard lock(record->mutex);
        record->calls.push_back(call);
        // Checked after the call is noted and before the change, so a failed creation appears in
        // `calls` but adds no snapshot.
        if (!record->failure.empty())
        {
            THROW_EXCEPTION(ServiceException(record->failure));
        }
        change(record->answer);
        return record->answer;
    }

    std::shared_ptr<SnapshotServiceRecord> record;
};

// The five stand-ins on a two-thread actor system.
class SnapshotAdminWorld
{
public:
    static constexpr NodeId Node = 7;

    SnapshotAdminWorld()
    {
        // The records and the system are initialised by their member initialisers before this body
        // runs, so the factories find them ready.
        const auto& dispatcher = system.GetDefaultDispatcher();
        metaStore = system.CreateActorOf(dispatcher, "MetaStore",
                                         [this] { return std::make_unique<StoreActor>(store); });
        keyRangeLocking = system.CreateActorOf(dispatcher, "KeyRangeLockingProxy", [this] {
            return std::make_unique<LockingActor>(locking);
        });
        userSession = system.CreateActorOf(dispatcher, "UserSessionActor", [this] {
            return std::make_unique<SessionActor>(session);
        });
        snapshotManager = system.CreateActorOf(dispatcher, "SnapshotProxy", [this] {
            return std::make_unique<SnapshotServiceActor>(snapshots);
        });
        telemetryClient = system.CreateActorOf(dispatcher, "TelemetryClient", [this] {
            return std::make_unique<RecordingTelemetryClient>(telemetry);
        });
    }
    // Stops the actors while all members still exist, before the references, the system and the
    // records are destroyed.
    ~SnapshotAdminWorld() { system.Stop(30); }

    // The factories capture `this`. Deleting the copies also suppresses moves, so a world stays
    // where it was built.
    SnapshotAdminWorld(const SnapshotAdminWorld&) = delete;
    SnapshotAdminWorld& operator=(const SnapshotAdminWorld&) = delete;

    // Each call gives a new client, owned by the caller, on the same store and locking actors and
    // with the same node id. Use it only while the world lives, since the destructor stops those
    // actors.
    std::unique_ptr<SyncSnapshotSchedulerClient> MakeScheduleClient() const
    {
        return std::make_unique<SyncSnapshotSchedulerClient>(metaStore, keyRangeLocking, Node);
    }

    std::shared_ptr<StoreRecord> store = std::make_shared<StoreRecord>();
    std::shared_ptr<LockingRecord> locking = std::make_shared<LockingRecord>();
    std::shared_ptr<SessionRecord> session = std::make_shared<SessionRecord>();
    std::shared_ptr<SnapshotServiceRecord> snapshots = std::make_shared<SnapshotServiceRecord>();
    std::shared_ptr<RecordingTelemetryClient::Recorded> telemetry =
        std::make_shared<RecordingTelemetryClient::Recorded>();

    // Declared between the records and the references: members are destroyed in reverse order, so
    // the references go first, then the system, then the world's hold on the records.
    ActorSystem system{std::make_unique<ClientDispatcher>(2)};
    ActorRef metaStore;
    ActorRef keyRangeLocking;
    ActorRef userSession;
    ActorRef snapshotManager;
    ActorRef telemetryClient;
};

// Schedules made here differ only in label and interval; the two numbers are the same for all.
inline SnapshotSchedule MakeSchedule(const std::string& label, const std::string& interval = "1d")
{
    return SnapshotSchedule{label, 60, SnapshotScheduleInterval::FromString(interval), 7};
}

} // namespace SnapshotAdminTest
