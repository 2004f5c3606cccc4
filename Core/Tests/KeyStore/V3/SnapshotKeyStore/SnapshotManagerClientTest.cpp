/*
 * Runs a SnapshotManagerClient inside a host actor, next to a real versioned key store, and checks
 * how it follows the hub's snapshots, tells handlers, refuses overwrites and deletes snapshot
 * records. Calls and scripts go to the host's fiber; the client in turn asks a second actor that
 * plays the hub. The versioned store commits through a probe into the rig's store, so a test can
 * watch or fail each such batch and then read the outcome from the rig directly. Time moves only
 * when a test advances the test actor system, which makes the periodic checks countable.
 */
#include "KeyStore/V3/SnapshotKeyStore/SnapshotManagerClient.h"

#include "Actors/CallableActor.h"
#include "Actors/EventHandlerBase.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotControl.h"
#include "KeyStore/V3/SnapshotKeyStore/SnapshotKvHelper.h"
#include "KeyStore/V3/VersionedKeyStore/RawRecordListIterator.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyLayout.h"
#include "KeyStore/V3/VersionedKeyStore/VersionedKeyStore.h"
#include "MetaStore/Common/SnapshotException.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/V3/FaultyConsistentStore.h"
#include "Support/V3/VersionedStoreRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace SnapshotManagerClientTestLocal {
using namespace std::string_literals;
using namespace V3Test;
using ActorsTest::Call;
using V3::RawRecord;
using V3::RecordKind;
using V3::SnapshotManagerClient;
using Entry = SnapshotObservable::SnapshotEntry;

// Local commits carry the own node's id and records from the hub carry the hub's. A snapshot
// version on node 7 is therefore reached by committing locally, one on node 3 by applying updates.
constexpr std::uint32_t OwnNode = 7;
constexpr std::uint32_t HubNode = 3;

SnapshotInfo Info(std::uint32_t id, SnapshotState state, const VersionVector& version)
{
    SnapshotInfo info;
    // Name and creation time follow from the id, so two calls with the same arguments describe the
    // same snapshot: id 2 is always "snapshot 2", created at 1002.
    info.id = id;
    info.state = state;
    info.name = "snapshot " + std::to_string(id);
    info.version = version;
    info.creationTime = 1000 + id;
    return info;
}

// Keys whose first text begins with "f" are the snapshotted data.
bool IsSnapshotted(const ConstTuple& userKey)
{
    return userKey.Get(0).TextAsString().starts_with("f");
}

// Forwards everything to the real store and shows every batch to `onCommit` first; what the hook
// throws fails the commit before it reaches the store.
class CommitProbe final : public V3::ConsistentKeyStoreBase
{
public:
    explicit CommitProbe(std::shared_ptr<V3::ConsistentKeyStoreBase> inner)
        : inner(std::move(inner))
    {}

    // Empty until a test sets it. It sees only what is committed through this probe; batches
    // written straight to the rig's store, such as the seeded records, pass it by.
    std::function<void(const V3::ConsistentWriteBatchBase&)> onCommit;

    void Put(const MemRange& key, const MemRange& value, const V3::OptionalValue& old) override
    {
        inner->Put(key, value, old);
    }
    MemRange Get(const MemRange& key, MutableBufferBase* out,
                 const SnapshotHandle* snapshot) const override
    {
        return inner->Get(key, out, snapshot);
    }
    void Delete(const MemRange& key, const V3::OptionalValue& old) override
    {
        inner->Delete(key, old);
    }
    bool Exists(const MemRange& key, const SnapshotHandle* snapshot) const override
    {
        return inner->Exists(key, snapshot);
    }
    std::unique_ptr<KeyStoreIterator> GetIterator(const KeyRange& range,
                                                  const SnapshotHandle* snapshot) override
    {
        return inner->GetIterator(range, snapshot);
    }
    std::unique_ptr<KeyStoreReverseIterator>
    GetReverseIterator(const KeyRange& range, const SnapshotHandle* snapshot) override
    {
        return inner->GetReverseIterator(range, snapshot);
    }
    std::shared_ptr<const SnapshotHandle> CreateSnapshot() override
    {
        return inner->CreateSnapshot();
    }
    std::shared_ptr<V3::ConsistentWriteBatchBase> CreateWriteBatch() override
    {
        return inner->CreateWriteBatch();
    }
    void CommitWrites(const std::shared_ptr<V3::ConsistentWriteBatchBase>& batch) override
    {
        // Calling an empty std::function would throw, so commits without a hook go straight on.
        // The hook must run before the inner commit: a throw here then leaves the store without
        // any part of the batch.
        if (onCommit)
        {
            onCommit(*batch);
        }
        inner->CommitWrites(batch);
    }
    void Flush() override { inner->Flush(); }
    std::shared_ptr<KeyComparator> GetComparator() const override { return inner->GetComparator(); }
    KeyStoreStats GetKeyStoreStats() override { return inner->GetKeyStoreStats(); }
    void Backup(const boost::filesystem::path& destination) override { inner->Backup(destination); }
    void WaitForIdle() override { inner->WaitForIdle(); }

private:
    // The same store the rig holds, which is why tests can read through the rig what was committed
    // through the probe.
    std::shared_ptr<V3::ConsistentKeyStoreBase> inner;
};

// The hub's snapshot service as the client sees it: it answers the listing with `listed` (or
// fails while `failListing` is set) and keeps what it was asked to create and delete.
class SnapshotServiceStandIn : public CallableActor<SnapshotManagerBase>
{
public:
    SnapshotList CreateSnapshot(const std::string& name) override
    {
        // Only the name is kept. The returned list stays as the test set it, so a forwarded result
        // can be compared with `listed` itself.
        created.push_back(name);
        return listed;
    }
    SnapshotList CreateScheduledSnapshot(const std::string&, const boost::uuids::uuid&) override
    {
        throw NotImplementedException();
    }
    SnapshotList DeleteSnapshot(std::uint32_t id) override
    {
        // Id 404 stands for a snapshot the hub does not know. The throw comes before the id is
        // noted, so `deleted` holds accepted requests only.
        if (id == 404)
        {
            throw SnapshotDoesNotExistException(id);
        }
        deleted.push_back(id);
        return listed;
    }
    SnapshotList ListSnapshots() override
    {
        if (failListing)
        {
            throw SnapshotException("hub unreachable");
        }
        return listed;
    }
    SnapshotStats GetSnapshotStats() const override { throw NotImplementedException(); }

    SnapshotList listed;
    bool failListing = false;
    std::vector<std::string> created;
    std::vector<std::uint32_t> deleted;
};

// The part of the snapshot key store that the client needs: it owns the store and the client,
// starts the store, serves the periodic check and forwards the snapshot interfaces. Scripts sent
// with SendScript run on its fiber, where the store and the client live.
class ClientHost
    : public CallableActor<V3::SnapshotControl, SnapshotManagerBase, SnapshotObservable>
{
public:
    void OnStart() override { store->Start(); }

    void OnReceive(std::unique_ptr<Message> message) override
    {
        // Scripts are taken out before the normal dispatch, since the base class handles the calls
        // of the actor interfaces. The script gets this host and so reaches both the store and the
        // client.
        if (auto* script = dynamic_cast<ScriptMessage*>(message.get()))
        {
            script->Run(*this);
            return;
        }
        CallableActor::OnReceive(std::move(message));
    }

    void CheckSnapshots() override
    {
        // Counted before the client is called, so that a check that throws is counted too.
        ++checks;
        client->CheckSnapshots();
    }
    std::unique_ptr<KeyStoreIterator> GetSnapshotKeysIterator(const KeyRange&) override
    {
        throw NotImplementedException();
    }

    SnapshotList CreateSnapshot(const std::string& name) override
    {
        return client->CreateSnapshot(name);
    }
    SnapshotList CreateScheduledSnapshot(const std::string& name,
                                         const boost::uuids::uuid& scheduleId) override
    {
        return client->CreateScheduledSnapshot(name, scheduleId);
    }
    SnapshotList DeleteSnapshot(std::uint32_t id) override { return client->DeleteSnapshot(id); }
    SnapshotList ListSnapshots() override { return client->ListSnapshots(); }
    SnapshotStats GetSnapshotStats() const override { return client->GetSnapshotStats(); }
    SnapshotEntries RegisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        return client->RegisterSnapshotHandler(std::move(handler));
    }
    void DeregisterSnapshotHandler(std::shared_ptr<SnapshotHandler> handler) override
    {
        client->DeregisterSnapshotHandler(std::move(handler));
    }

    // The client is built with a raw pointer to this store. Members are destroyed in reverse order
    // of declaration, so the store has to stay declared before the client to outlive it.
    std::unique_ptr<V3::VersionedKeyStore> store;
    std::unique_ptr<SnapshotManagerClient> client;
    int checks = 0;
};

// Writes "<name>:<id>:<state>:<synced>" into the journal for every entry; equal to another
// handler of the same name. Throws after writing while `fail` is set.
class JournalHandler final : public EventHandlerBase<Entry>
{
public:
    JournalHandler(std::string name, std::shared_ptr<std::vector<std::string>> journal)
        : name(std::move(name))
        , journal(std::move(journal))
    {}

    void Handle(Entry entry) override
    {
        // For a valid snapshot 2 that handler A hears of as synced this gives "A:2:1:synced".
        // Writing comes before the throw below, so the journal shows that even a failing handler
        // was reached.
        journal->push_back(name + ":" + std::to_string(entry.id) + ":" +
                           std::to_string(static_cast<int>(entry.state)) + ":" +
                           (entry.synced ? "synced" : "pending"));
        if (fail)
        {
            throw std::runtime_error("observer failed");
        }
    }
    bool IsEqual(const EventHandlerBase& other) const override
    {
        // The cast gives null for a handler of another type, which makes it unequal. Only the name
        // counts, so two separate objects named "A" are the same handler to the client, whatever
        // their `fail` flags say.
        const auto* handler = dynamic_cast<const JournalHandler*>(&other);
        return handler != nullptr && handler->name == name;
    }

    bool fail = false;

private:
    std::string name;
    std::shared_ptr<std::vector<std::string>> journal;
};

// "<id>:<synced>" per entry.
std::vector<std::string> Texts(const SnapshotObservable::SnapshotEntries& entries)
{
    std::vector<std::string> texts;
    for (const Entry& entry : entries)
    {
        texts.push_back(std::to_string(entry.id) + ":" + (entry.synced ? "synced" : "pending"));
    }
    return texts;
}

std::size_t CountRecords(const LogCapture& capture, const std::string& text)
{
    std::size_t count = 0;
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // The whole text has to match; a record that merely contains it is not counted.
        count += record.text == text ? 1 : 0;
    }
    return count;
}

Tuple SnapshotRecordKey(std::uint32_t snapshotId, const std::string& userKey, std::uint64_t counter,
                        std::uint8_t keptKind)
{
    // The user key is nested as one tuple element, so the key has the same number of elements
    // whatever the user key holds. Both version positions get the same hub version, and the kept
    // kind comes last.
    return MakeTuple(std::uint8_t{3}, snapshotId, TupleElement::FromConstTuple(MakeTuple(userKey)),
                     Version(HubNode, counter), Version(HubNode, counter), keptKind);
}

// The snapshot records of one committed batch: how many, and whether every one of them has its
// version-index record in the same batch and the batch holds no other five-element index record.
struct SnapshotBatch
{
    std::size_t records = 0;
    bool indexRecordsAlongside = true;

    friend bool operator==(const SnapshotBatch&, const SnapshotBatch&) = default;
};

// Lets a failed comparison print readable batches, for instance {2500, paired}.
std::ostream& operator<<(std::ostream& stream, const SnapshotBatch& batch)
{
    return stream << "{" << batch.records
                  << (batch.indexRecordsAlongside ? ", paired}" : ", split}");
}

// Collects the index keys that the snapshot records call for and those that are present, and
// compares the two sets once the whole batch has been visited, so the order inside the batch does
// not matter. A missing index record and a surplus one both give false. An empty batch compares
// two empty sets and gives {0, true}. The operation is not looked at, so puts and deletes count
// alike.
SnapshotBatch DescribeSnapshotBatch(const V3::ConsistentWriteBatchBase& batch)
{
    std::set<std::string> wanted;
    std::set<std::string> present;
    SnapshotBatch described;
    batch.Visit([&](KeyStoreOperation, const MemRange& key, const V3::OptionalValue&,
                    const V3::OptionalValue&) {
        const ConstTuple tuple(key);
        const std::uint8_t kind = V3::GetRecordKind(tuple);
        if (kind == static_cast<std::uint8_t>(RecordKind::Snapshot))
        {
            ++described.records;
            wanted.insert(V3::MakeVersionIndexRecord(tuple).key.ToString());
        }
        else if (kind == static_cast<std::uint8_t>(RecordKind::VersionIndex) && tuple.Count() == 5)
        {
            // Index records with another number of elements are passed over, so they cannot make a
            // batch look split.
            present.insert(tuple.ToString());
        }
    });
    described.indexRecordsAlongside = wanted == present;
    return described;
}

// The fixture for the client tests. Its constructor brings both actors up and lets them settle, so
// each test starts with a started store and a client that has not been opened yet.
class SnapshotManagerClientTest : public VersionedLayoutTest
{
protected:
    SnapshotManagerClientTest()
        : probe(std::make_shared<CommitProbe>(rig.store))
        , journal(std::make_shared<std::vector<std::string>>())
    {
        service = system.CreateActorOf(system.GetDefaultDispatcher(), "SnapshotProxy", [this] {
            auto standIn = std::make_unique<SnapshotServiceStandIn>();
            hub = standIn.get();
            return standIn;
        });
        host = system.CreateActorOf(system.GetDefaultDispatcher(), "GlobalKeystore", [this] {
            auto made = std::make_unique<ClientHost>();
            V3::VersionedKeyStoreParams params;
            // The versioned store gets the probe instead of the rig's store, which is what routes
            // each of its commits through the hook.
            params.keyStore = probe;
            params.nodeId = OwnNode;
            params.gcKind = 1;
            made->store = std::make_unique<V3::VersionedKeyStore>(std::move(params));
            made->client = std::make_unique<SnapshotManagerClient>(service, made->store.get(),
                                                                   IsSnapshotted, 5000);
            owner = made.get();
            return made;
        });
        system.RunUntilIdle();
    }

    ~SnapshotManagerClientTest() override
    {
        // The host stops first, since its client was given the service's reference and could
        // otherwise still turn to an actor that is gone.
        system.StopActor(host, 10);
        system.StopActor(service, 10);
    }

    // Runs the function on the host's fiber and returns its result or rethrows.
    template <typename Function>
    auto OnHost(Function function)
    {
        // The script is only queued here. Running the system until idle executes it, so that has
        // to happen before the result is fetched. Because the function has run by the time this
        // returns, callers can capture their locals by reference.
        auto done = ActorsTest::SendScript(host, function);
        system.RunUntilIdle();
        return done.get();
    }

    // Tests use this directly only to read ids. Whatever changes the client or reaches the store
    // goes through OnHost, so that it runs on the host's fiber.
    SnapshotManagerClient& Client() { return *owner->client; }

    void Open()
    {
        OnHost([this] { Client().Open(); });
    }

    // One local transaction writing the key.
    void Commit(const std::string& key, const std::string& value = "v")
    {
        // Each commit moves the own node's counter on by one, which the tests rely on: three
        // commits are needed to cover a snapshot at Version(OwnNode, 3).
        OnHost([&] {
            auto batch = owner->store->CreateWriteBatch();
            batch->Put(MakeTuple(key), MakeTuple(value));
            owner->store->Commit(batch);
        });
    }

    void Apply(std::vector<RawRecord> records, const VersionVector& updateTime)
    {
        // The store gets a plain pointer to this iterator; it stays valid because OnHost waits for
        // the script.
        V3::RawRecordListIterator updates(std::move(records));
        OnHost([&] { return owner->store->ApplyUpdates(&updates, updateTime, VersionVector()); });
    }

    // The hub's info record of the snapshot as it arrives at a client, and its later deletion.
    RawRecord InfoPut(const SnapshotInfo& info, std::uint64_t counter)
    {
        // A put uses its counter for both versions of the key. The matching deletion has its own
        // counter first and the put's counter second: InfoDelete(7, 4, 1) deletes at 4 what was
        // put at 1.
        return {V3::MakeRecordKey(RecordKind::Live,
                                  MakeTuple(std::uint8_t{5}, std::uint8_t{1}, info.id),
                                  Version(HubNode, counter), Version(HubNode, counter)),
                V3::SnapshotKvHelper().MakeSnapshotInfoValue(info)};
    }
    RawRecord InfoDelete(std::uint32_t id, std::uint64_t counter, std::uint64_t created)
    {
        return {V3::MakeRecordKey(RecordKind::Deleted,
                                  MakeTuple(std::uint8_t{5}, std::uint8_t{1}, id),
                                  Version(HubNode, counter), Version(HubNode, created)),
                Tuple()};
    }

    // Writes `count` snapshot records of the snapshot with their index records in one batch.
    void SeedSnapshotRecords(std::uint32_t snapshotId, std::size_t count)
    {
        // This batch comes from the rig's store and is committed there, so seeding is never
        // recorded by a hook.
        auto batch = rig.store->CreateWriteBatch();
        for (std::size_t n = 0; n < count; ++n)
        {
            // Every third record, beginning with the first, has kept kind 2 and an empty value;
            // the others have kind 1 and the value "kept". With a count of 2 that gives k0 at
            // counter 1 with kind 2 and k1 at counter 2 with kind 1.
            const Tuple key =
                SnapshotRecordKey(snapshotId, "k" + std::to_string(n), n + 1, n % 3 == 0 ? 2 : 1);
            const Tuple value = n % 3 == 0 ? Tuple() : MakeTuple("kept"s);
            batch->Put(key.GetMemRange(), value.GetMemRange(), std::nullopt);
            const V3::VersionIndexRecord index = V3::MakeVersionIndexRecord(key);
            batch->Put(index.key.GetMemRange(), index.GetValue(), std::nullopt);
        }
        rig.store->CommitWrites(batch);
    }

    std::size_t SnapshotRecordCount(std::uint32_t snapshotId)
    {
        std::size_t count = 0;
        for (const std::string& key : rig.Keys(RecordKind::Snapshot))
        {
            // The comma after the id belongs to the prefix: "(3, 7," matches snapshot 7 but not
            // snapshot 70.
            count += key.starts_with("(3, " + std::to_string(snapshotId) + ",") ? 1 : 0;
        }
        return count;
    }

    std::shared_ptr<JournalHandler> Handler(const std::string& name)
    {
        // All handlers share one journal, so it also shows the order in which they were told.
        return std::make_shared<JournalHandler>(name, journal);
    }

    std::shared_ptr<CommitProbe> probe;
    std::shared_ptr<std::vector<std::string>> journal;
    TestActorSystem system;
    ActorRef service;
    ActorRef host;
    // Neither this pointer nor the next owns anything; the objects belong to the actors made in
    // the constructor.
    SnapshotServiceStandIn* hub = nullptr;
    ClientHost* owner = nullptr;
};

using Ids = std::vector<std::uint32_t>;
using TextList = std::vector<std::string>;

TEST_F(SnapshotManagerClientTest,
       OpenFollowsValidSnapshotsUntilTheSyncTimeCoversThemAndReportsEachOnce)
{
    LogCapture capture("SnapshotManagerClient", LogLevel::Debug);
    // With the single commit below, the own counter is 1. That covers snapshot 1, leaves snapshot
    // 2 waiting for counter 3, and does not matter for snapshot 3, which is Deleting and is never
    // followed even though counter 9 is far off.
    hub->listed = {Info(1, SnapshotState::Valid, {Version(OwnNode, 1)}),
                   Info(2, SnapshotState::Valid, {Version(OwnNode, 3)}),
                   Info(3, SnapshotState::Deleting, {Version(OwnNode, 9)})};
    Commit("x1");
    // A handler registered before the list is loaded hears nothing of the load itself.
    EXPECT_TRUE(Call(system, host, &SnapshotObservable::RegisterSnapshotHandler,
                     std::shared_ptr<SnapshotObservable::SnapshotHandler>(Handler("early")))
                    .empty());
    // Taken after the registration, so that anything logged by registering is not blamed on Open.
    const std::size_t recordsBeforeOpen = capture.GetRecords().size();
    Open();

    EXPECT_EQ(Client().GetSnapshotIds(), (Ids{1, 2, 3}));
    EXPECT_EQ(Client().GetPendingIds(), (std::set<std::uint32_t>{2}));
    // Open logs nothing and tells nobody.
    EXPECT_EQ(capture.GetRecords().size(), recordsBeforeOpen);
    EXPECT_TRUE(journal->empty());

    // Registering returns the valid snapshots with their present sync state. Snapshot 3 is missing
    // from the result, yet it still counts in the total of 3 that is logged.
    EXPECT_EQ(Texts(Call(system, host, &SnapshotObservable::RegisterSnapshotHandler,
                         std::shared_ptr<SnapshotObservable::SnapshotHandler>(Handler("A")))),
              (TextList{"1:synced", "2:pending"}));
    EXPECT_EQ(CountRecords(capture, "Synced snapshots: 1, out of 3 in total."), 1u);
    // An equal handler is not added twice; one never added is not removed.
    Call(system, host, &SnapshotObservable::RegisterSnapshotHandler,
         std::shared_ptr<SnapshotObservable::SnapshotHandler>(Handler("A")));
    Call(system, host, &SnapshotObservable::RegisterSnapshotHandler,
         std::shared_ptr<SnapshotObservable::SnapshotHandler>(Handler("B")));
    Call(system, host, &SnapshotObservable::DeregisterSnapshotHandler,
         std::shared_ptr<SnapshotObservable::SnapshotHandler>(Handler("C")));
    EXPECT_TRUE(journal->empty());

    // The sync time covers snapshot 2 only through local commits; the check tells it 5 s on.
    Commit("x2");
    Commit("x3");
    // One millisecond short of the interval nothing may run, and the next millisecond must bring
    // the first check. This pins the interval exactly.
    system.AdvanceTime(SnapshotManagerClient::CheckIntervalMs - 1);
    EXPECT_EQ(owner->checks, 0);
    system.AdvanceTime(1);
    EXPECT_EQ(owner->checks, 1);
    // Handlers are told in the order they registered. The single entry for A shows that its second
    // registration added nothing, and the missing C that deregistering an unknown handler left the
    // others alone.
    EXPECT_EQ(*journal, (TextList{"early:2:1:synced", "A:2:1:synced", "B:2:1:synced"}));
    EXPECT_TRUE(Client().GetPendingIds().empty());
    EXPECT_EQ(CountRecords(capture, "Snapshot 2 fully synced"), 1u);

    // Two more checks run, but snapshot 2 has left the pending ids, so it is neither journaled nor
    // logged again.
    system.AdvanceTime(2 * SnapshotManagerClient::CheckIntervalMs);
    EXPECT_EQ(owner->checks, 3);
    EXPECT_EQ(journal->size(), 3u);
    EXPECT_EQ(CountRecords(capture, "Snapshot 2 fully synced"), 1u);
}

TEST_F(SnapshotManagerClientTest, TheCheckCycleSurvivesAFailingCheckAndAFailedOrRepeatedOpen)
{
    hub->listed = {Info(2, SnapshotState::Valid, {Version(OwnNode, 1)})};
    hub->failListing = true;
    EXPECT_EQ(ThrownMessage<SnapshotException>([&] { Open(); }), "hub unreachable");
    // A failed Open must not leave a check cycle behind, so a full interval passes without a
    // check.
    system.AdvanceTime(SnapshotManagerClient::CheckIntervalMs);
    EXPECT_EQ(owner->checks, 0);
    EXPECT_TRUE(Client().GetSnapshotIds().empty());

    // The next Open loads the list and begins the one cycle; a further Open starts no second.
    hub->failListing = false;
    Open();
    // Had this call begun a second cycle, the one interval below would count two checks instead of
    // one.
    Open();
    EXPECT_EQ(Client().GetPendingIds(), (std::set<std::uint32_t>{2}));
    auto failing = Handler("F");
    failing->fail = true;
    Call(system, host, &SnapshotObservable::RegisterSnapshotHandler,
         std::shared_ptr<SnapshotObservable::SnapshotHandler>(failing));

    // Brings the own counter to 1, which covers snapshot 2, so the next check has something to
    // report and runs into the throwing handler.
    Commit("x1");
    system.AdvanceTime(SnapshotManagerClient::CheckIntervalMs);
    EXPECT_EQ(owner->checks, 1);
    EXPECT_EQ(*journal, (TextList{"F:2:1:synced"}));
    // The handler failed during the first check. Reaching a count of 3 shows that the next check
    // is still scheduled after such a failure.
    system.AdvanceTime(SnapshotManagerClient::CheckIntervalMs);
    system.AdvanceTime(SnapshotManagerClient::CheckIntervalMs);
    EXPECT_EQ(owner->checks, 3);
}

TEST_F(SnapshotManagerClientTest, InfoRecordUpdatesKeepTheListInIdOrderAndTellTheHandlers)
{
    // An empty version is covered from the start, so snapshots 1 and 6 are synced at once.
    // Snapshot 2 needs counter 5, and as this test commits nothing locally it stays pending until
    // it is deleted.
    hub->listed = {Info(1, SnapshotState::Valid, {}),
                   Info(2, SnapshotState::Valid, {Version(OwnNode, 5)}),
                   Info(6, SnapshotState::Valid, {})};
    Open();
    Call(system, host, &SnapshotObservable::RegisterSnapshotHandler,
         std::shared_ptr<SnapshotObservable::SnapshotHandler>(Handler("A")));
    const V3::SnapshotKvHelper helper;
    const auto key = [](std::uint32_t id) {
        return MakeTuple(std::uint8_t{5}, std::uint8_t{1}, id);
    };
    // A put carries the info record as the new value and a deletion carries it as the old value;
    // the other side is an empty tuple. The client thus learns of a deleted snapshot from the old
    // value.
    const auto update = [&](KeyStoreOperation operation, const SnapshotInfo& info) {
        const Tuple value = helper.MakeSnapshotInfoValue(info);
        OnHost([&] {
            Client().HandleKeyUpdate(
                operation, key(info.id),
                operation == KeyStoreOperation::Put ? ConstTuple(value) : ConstTuple(),
                operation == KeyStoreOperation::Delete ? ConstTuple(value) : ConstTuple());
        });
    };

    struct Step
    {
        const char* what;
        KeyStoreOperation operation;
        SnapshotInfo info;
        Ids ids;
        std::set<std::uint32_t> pending;
        std::string heard;
    };
    // The steps build on each other, starting from ids 1, 2, 6 with 2 pending, so their order
    // matters. Deletions are heard as state 3 and pending whatever the version says: snapshot 8
    // has an empty, covered version and was never listed, and is still reported that way.
    const std::vector<Step> steps = {
        {"a valid put not covered goes to its id position",
         KeyStoreOperation::Put,
         Info(4, SnapshotState::Valid, {Version(OwnNode, 9)}),
         {1, 2, 4, 6},
         {2, 4},
         "A:4:1:pending"},
        {"a valid put already covered",
         KeyStoreOperation::Put,
         Info(5, SnapshotState::Valid, {}),
         {1, 2, 4, 5, 6},
         {2, 4},
         "A:5:1:synced"},
        {"a deletion",
         KeyStoreOperation::Delete,
         Info(2, SnapshotState::Valid, {Version(OwnNode, 5)}),
         {1, 4, 5, 6},
         {4},
         "A:2:3:pending"},
        {"a put of a deleting snapshot replaces the record",
         KeyStoreOperation::Put,
         Info(4, SnapshotState::Deleting, {Version(OwnNode, 9)}),
         {1, 4, 5, 6},
         {},
         "A:4:2:pending"},
        {"a deletion of an unknown snapshot",
         KeyStoreOperation::Delete,
         Info(8, SnapshotState::Valid, {}),
         {1, 4, 5, 6},
         {},
         "A:8:3:pending"},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        // Cleared before each step, so the comparison below also proves that exactly one entry was
        // heard.
        journal->clear();
        update(step.operation, step.info);
        EXPECT_EQ(Client().GetSnapshotIds(), step.ids);
        EXPECT_EQ(Client().GetPendingIds(), step.pending);
        EXPECT_EQ(*journal, TextList{step.heard});
    }

    // The deleting snapshot 4 is no longer listed to new handlers.
    EXPECT_EQ(Texts(Call(system, host, &SnapshotObservable::RegisterSnapshotHandler,
                         std::shared_ptr<SnapshotObservable::SnapshotHandler>(Handler("B")))),
              (TextList{"1:synced", "5:synced", "6:synced"}));

    // A value that does not parse changes nothing and tells nobody.
    journal->clear();
    // One element is too short for an info record. Reading it throws before the list is touched,
    // so id 9 does not appear.
    const Tuple broken = MakeTuple(std::uint8_t{1});
    EXPECT_THROW(OnHost([&] {
                     Client().HandleKeyUpdate(KeyStoreOperation::Put, key(9), broken, ConstTuple());
                 }),
                 std::out_of_range);
    EXPECT_EQ(Client().GetSnapshotIds(), (Ids{1, 4, 5, 6}));
    EXPECT_TRUE(journal->empty());
}

TEST_F(SnapshotManagerClientTest, LocalOverwritesOfSnapshottedKeysAreRefusedWithNothingWritten)
{
    // The hub lists no snapshots here, so the refusals below depend on the key and its existing
    // value, not on a listed snapshot. The first write of f1 goes through because there is nothing
    // to overwrite yet.
    Open();
    Commit("f1", "first");
    Commit("x1", "first");

    EXPECT_EQ(ThrownMessage<SnapshotException>([&] { Commit("f1", "second"); }),
              "Snapshots are read-only.");
    EXPECT_THROW(OnHost([&] {
                     auto batch = owner->store->CreateWriteBatch();
                     // The put of x2 would be fine by itself. It shares a batch with the refused
                     // deletion of f1, and its absence below shows that the batch is refused as a
                     // whole.
                     batch->Put(MakeTuple("x2"s), MakeTuple("v"s));
                     batch->Delete(MakeTuple("f1"s));
                     owner->store->Commit(batch);
                 }),
                 SnapshotException);
    Commit("x1", "second");

    // Reads past the client and the versioned store, straight from the rig, and gives "-" when the
    // key has no live record.
    const auto value = [&](const std::string& key) {
        auto record = V3::ReadLiveRecord(*rig.store, MakeTuple(key));
        return record ? ConstTuple(record->value).Get(0).TextAsString() : "-"s;
    };
    EXPECT_EQ(value("f1"), "first");
    EXPECT_EQ(value("x2"), "-");
    EXPECT_EQ(value("x1"), "second");
}

TEST_F(SnapshotManagerClientTest, HubCallsAreForwardedAndTheirErrorsRethrown)
{
    // Open is not called in this test: forwarding to the hub works without a loaded list.
    hub->listed = {Info(1, SnapshotState::Valid, {})};
    EXPECT_EQ(Call(system, host, &SnapshotManagerBase::CreateSnapshot, "nightly"s), hub->listed);
    EXPECT_EQ(Call(system, host, &SnapshotManagerBase::DeleteSnapshot, std::uint32_t{1}),
              hub->listed);
    EXPECT_EQ(Call(system, host, &SnapshotManagerBase::ListSnapshots), hub->listed);
    EXPECT_EQ(hub->created, TextList{"nightly"});
    EXPECT_EQ(hub->deleted, Ids{1});
    // The local list waits for the hub's info records.
    EXPECT_TRUE(Client().GetSnapshotIds().empty());

    EXPECT_THROW(Call(system, host, &SnapshotManagerBase::DeleteSnapshot, std::uint32_t{404}),
                 SnapshotDoesNotExistException);
    EXPECT_EQ(ThrownMessage<NotImplementedException>([&] {
                  Call(system, host, &SnapshotManagerBase::CreateScheduledSnapshot, "s"s,
                       boost::uuids::uuid{});
              }),
              "This operation is not implemented.");
    EXPECT_THROW(Call(system, host, &SnapshotManagerBase::GetSnapshotStats),
                 NotImplementedException);
    // Still only "nightly": the refused scheduled creation did not reach the hub as an ordinary
    // one.
    EXPECT_EQ(hub->created.size(), 1u);
}

TEST_F(SnapshotManagerClientTest,
       TheHubsDeletionOfAnInfoRecordRemovesTheSnapshotsRecordsInPairedBatches)
{
    Open();
    const SnapshotInfo seven = Info(7, SnapshotState::Valid, {Version(HubNode, 1)});
    Apply({InfoPut(seven, 1)}, VersionVector{Version(HubNode, 1)});
    // Snapshots 6 and 8 lie directly on either side of 7 in key order. Their records would be the
    // first to go if the deleted range reached too far at either end.
    SeedSnapshotRecords(6, 2);
    SeedSnapshotRecords(7, 6000);
    SeedSnapshotRecords(8, 2);

    std::vector<SnapshotBatch> batches;
    // Runs before each commit reaches the store, so the batches are listed in the order in which
    // they are committed.
    probe->onCommit = [&](const V3::ConsistentWriteBatchBase& batch) {
        batches.push_back(DescribeSnapshotBatch(batch));
    };
    // A remote put of an info record and a remote deletion of another key delete nothing.
    Apply({InfoPut(seven, 2), InfoDelete(9, 3, 3)}, VersionVector{Version(HubNode, 3)});
    EXPECT_EQ(batches, (std::vector<SnapshotBatch>{{0, true}}));
    EXPECT_EQ(SnapshotRecordCount(7), 6000u);

    batches.clear();
    // Each of the 6,000 records goes together with its index record, which makes 12,000
    // operations: 5,000, 5,000 and 2,000. A record and its index record never end up in different
    // batches.
    Apply({InfoDelete(7, 4, 1)}, VersionVector{Version(HubNode, 4)});
    // 5,000 operations are 2,500 records; the apply's own batch comes last.
    EXPECT_EQ(batches,
              (std::vector<SnapshotBatch>{{2500, true}, {2500, true}, {1000, true}, {0, true}}));
    EXPECT_EQ(SnapshotRecordCount(7), 0u);
    EXPECT_EQ(SnapshotRecordCount(6), 2u);
    EXPECT_EQ(SnapshotRecordCount(8), 2u);
    EXPECT_FALSE(V3::ReadLiveRecord(*rig.store, MakeTuple(std::uint8_t{5}, std::uint8_t{1}, 7u)));

    // A snapshot without records still commits its one, empty, batch.
    batches.clear();
    // Calls the deletion directly, without an update from the hub, so no batch of an apply follows
    // and the one recorded batch is the deletion's own.
    OnHost([&] { Client().DeleteSnapshotKeys(Info(12, SnapshotState::Valid, {})); });
    EXPECT_EQ(batches, (std::vector<SnapshotBatch>{{0, true}}));
}

TEST_F(SnapshotManagerClientTest, ADeletionThatFailsHalfwayKeepsWhatItCommittedAndARerunFinishes)
{
    Open();
    const SnapshotInfo seven = Info(7, SnapshotState::Valid, {Version(HubNode, 1)});
    Apply({InfoPut(seven, 1)}, VersionVector{Version(HubNode, 1)});
    SeedSnapshotRecords(7, 6000);

    std::vector<SnapshotBatch> batches;
    bool failSecond = true;
    probe->onCommit = [&](const V3::ConsistentWriteBatchBase& batch) {
        batches.push_back(DescribeSnapshotBatch(batch));
        // The batch is noted before the throw, so the count reaches 2 on the failing commit. The
        // first batch is already in the store by then, which leaves 6,000 - 2,500 = 3,500 records.
        if (failSecond && batches.size() == 2)
        {
            throw InjectedStoreFailure();
        }
    };
    EXPECT_THROW(Apply({InfoDelete(7, 2, 1)}, VersionVector{Version(HubNode, 2)}),
                 InjectedStoreFailure);
    EXPECT_EQ(SnapshotRecordCount(7), 3500u);
    // The info record's deletion failed with it, so the hub's deletion arrives again.
    ASSERT_TRUE(V3::ReadLiveRecord(*rig.store, MakeTuple(std::uint8_t{5}, std::uint8_t{1}, 7u)));

    batches.clear();
    // Clearing the list restarts the count, so with the flag still set the second batch of the
    // rerun would fail as well.
    failSecond = false;
    // The same deletion at the same counter is applied again. The rerun finds only the 3,500
    // remaining records and removes them as 2,500 and 1,000 before the apply's own batch takes out
    // the info record.
    Apply({InfoDelete(7, 2, 1)}, VersionVector{Version(HubNode, 2)});
    EXPECT_EQ(batches, (std::vector<SnapshotBatch>{{2500, true}, {1000, true}, {0, true}}));
    EXPECT_EQ(SnapshotRecordCount(7), 0u);
    EXPECT_FALSE(V3::ReadLiveRecord(*rig.store, MakeTuple(std::uint8_t{5}, std::uint8_t{1}, 7u)));
}

} // namespace SnapshotManagerClientTestLocal
