// The Python layer's data-stores registry: against recording stand-ins of the filespace's actors
// (what it sends, how it reads the answers, what it refuses), and against the stand-in hub in
// process (the hub's listing procedure through the real metadata-store proxy, the registry lock
// through the real key-range locking proxy while another node holds the range).

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/Setting.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyRangeLocking/KeyRangeLockingProxy.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"
#include "Metadata/ExternalFiles/ClientDataStoresManager.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingConfigManager.h"
#include "Support/FileSystem/RecordingMetaStore.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Hub/HubKeyRangeLockService.h"
#include "Support/Hub/HubKeyStore.h"
#include "Support/Hub/HubKeyStoreClient.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/TestHub.h"
#include "Support/MetaStore/ClientStoreActor.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/Service/ProbeProxy.h"
#include "Zelto/Python/zeltorane/PythonDataStoresManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace PythonDataStoresManagerTestsLocal {
namespace {

namespace Kv = ExternalFilesKvHelper;
using KeyRangeLocking::LockParams;
using KeyRangeLocking::LockType;
using KeyRangeLocking::UnlockRangeParams;

constexpr std::uint32_t Node = 77;

// The two key ids differ in their first byte alone, so a mix-up shows while everything else about
// them is alike.
const DataStoreKeyId KeyA = {{0x0a, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
const DataStoreKeyId KeyB = {{0x0b, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
// Neighbouring files, A before B. The answers list B first, so that sorting them would be noticed.
const FileId FileA(5, 100);
const FileId FileB(5, 101);

// Tuples are compared by their text, which makes a failure readable. Where the element type or the
// number of elements matters too, the tests check it separately.
std::string Text(const ConstTuple& tuple)
{
    return tuple.ToString();
}

// An actor system whose look-ups by name are counted, so that a test sees which actors a call
// looked for.
class CountingSystem : public TestActorSystem
{
public:
    // Counts the attempt before the look-up, so a failed one is counted too. Registry threads come
    // here at the same time, hence the mutex; it is released before the base class is called.
    ActorRef GetActor(const std::string& address) override
    {
        {
            std::lock_guard lock(mutex);
            ++lookups[address];
        }
        return TestActorSystem::GetActor(address);
    }

    // A name nobody looked for gives 0; operator[] adds it to the map on the way, which is why the
    // method is not const.
    std::size_t Lookups(const std::string& address)
    {
        std::lock_guard lock(mutex);
        return lookups[address];
    }

private:
    std::mutex mutex;
    std::map<std::string, std::size_t> lookups;
};

// Runs the call on a thread of its own, as a Python thread runs the registry, while the test
// thread runs the actors; returns its value or rethrows. Throws std::runtime_error when the call
// has not returned after 60 s of real time.
template <typename Function>
auto OffThread(TestActorSystem& system, Function call) -> decltype(call())
{
    // The launch policy is given explicitly: a deferred call would start only in get(), and the
    // loop below would never see it ready.
    auto future = std::async(std::launch::async, std::move(call));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The call's thread blocks on answers that only this loop delivers. Waiting with get() alone
    // would leave both threads waiting for each other.
    while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
    {
        system.RunUntilIdle();
        if (std::chrono::steady_clock::now() > deadline)
        {
            throw std::runtime_error("OffThread: no answer in time");
        }
    }
    // get() rethrows the call's exception on the test thread with its type kept, so callers can
    // match on it there.
    return future.get();
}

// What the stand-in of "RemoteKeystore" was asked, and what it answers.
struct ProcedureScript
{
    // One recorded call. The fields are read by the test after the call has returned, so they are
    // held here and not as references to the parameters.
    struct Call
    {
        std::string name;
        Tuple args;
        Tuple extraArgs;
        std::uint64_t maxSize = 0;
        std::uint64_t maxKeys = 0;
        MessagePriority priority = 0;
    };
    std::vector<Call> calls;
    Tuple answer;
};

class ScriptedRemoteKeyStore : public CallableActor<SyncStore>
{
public:
    // The script is shared with the test, which changes the answer between calls and reads what
    // was recorded. It has no lock, as the actors run on the test thread.
    explicit ScriptedRemoteKeyStore(std::shared_ptr<ProcedureScript> script)
        : script(std::move(script))
    {}

    // Listing must go through the stage procedure alone; a registry that fetched or applied data
    // on this store would meet an exception.
    FetchResult FetchData(const FetchQuery&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    ApplyDataResult ApplyData(StageKeyRangeData*, const StageStoreTime&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    StageProcResult InvokeStageProc(const ProcParams& params) override
    {
        // The record is filled in place; the reference holds until the next call is added to the
        // vector.
        ProcedureScript::Call& call = script->calls.emplace_back();
        call.name = params.procName;
        call.args.Assign(params.args);
        call.extraArgs.Assign(params.extraArgs);
        call.maxSize = params.maxSize;
        call.maxKeys = params.maxKeys;
        // The priority is that of the message being handled, so it has to be read inside the
        // handler.
        call.priority = GetCurrentPriority();
        StageProcResult result;
        result.result.Assign(script->answer);
        return result;
    }

private:
    std::shared_ptr<ProcedureScript> script;
};

// What the stand-in of "KeyRangeLockingProxy" was asked, and how it answers.
struct LockScript
{
    // Every attempt is kept with its priority, including those answered with a refusal or a
    // failure.
    std::vector<std::pair<LockParams, MessagePriority>> locks;
    std::vector<std::pair<std::vector<UnlockRangeParams>, MessagePriority>> unlocks;
    // By default each lock is granted. `failLock` is looked at before `grant`, so with both set
    // against the caller the lock throws instead of being refused.
    bool grant = true;
    bool failLock = false;
    bool failUnlock = false;
};

class ScriptedLocks : public CallableActor<KeyRangeLocking::KeyRangeLockingBase>
{
public:
    explicit ScriptedLocks(std::shared_ptr<LockScript> script)
        : script(std::move(script))
    {}

    KeyRangeLocking::LockResult Lock(const LockParams& params) override
    {
        // Recorded before the failure is raised, so that a test can also see a request that
        // failed.
        script->locks.emplace_back(params, GetCurrentPriority());
        if (script->failLock)
        {
            THROW_EXCEPTION(TransportException("Transport failure."));
        }
        // A refusal is an ordinary answer with the flag false, not an exception; turning it into
        // an error is left to the registry.
        return {script->grant};
    }
    // The registry has to release exactly the range it locked. The two wider forms, by node and by
    // owner, count as a test failure.
    void Unlock(NodeId) override { ADD_FAILURE() << "Unlock of a node"; }
    void Unlock(const KeyRangeLocking::LockOwner&) override { ADD_FAILURE() << "Unlock of owner"; }
    void Unlock(const std::vector<UnlockRangeParams>& ranges) override
    {
        script->unlocks.emplace_back(ranges, GetCurrentPriority());
        if (script->failUnlock)
        {
            THROW_EXCEPTION(InvalidStateException("unlock refused"));
        }
    }
    std::vector<KeyRangeLocking::LockRangeParams> ListLockedRanges() override { return {}; }
    void RenewLock(NodeId) override {}

private:
    std::shared_ptr<LockScript> script;
};

// The configuration manager, noting the scope and priority of every GetSetting.
class ScopedConfigManager : public RecordingConfigManager
{
public:
    // Base classes are initialised before members, so the base gets its copy of the pointer before
    // the move empties the parameter.
    explicit ScopedConfigManager(std::shared_ptr<CallLog> log)
        : RecordingConfigManager(log)
        , lookups(std::move(log))
    {}

    // The scope is written as its number, which gives texts such as
    // "GetSetting(FileSystem.ExternalFilesEnabled,0)". The answer itself still comes from the base
    // class.
    bool GetSetting(const std::string& section, const std::string& name, GetSettingScope scope,
                    Config::Setting* out) const override
    {
        lookups->Record("GetSetting(" + section + "." + name + "," +
                            std::to_string(static_cast<int>(scope)) + ")",
                        GetCurrentPriority());
        return RecordingConfigManager::GetSetting(section, name, scope, out);
    }

private:
    std::shared_ptr<CallLog> lookups;
};

// The filespace's actors as recording stand-ins, each created on demand, and a registry of node
// 77 over them.
class StandInActors
{
public:
    // The registry goes first, as it was built on the system's address and the lock actor; then
    // the actors are stopped while the system still exists.
    ~StandInActors()
    {
        manager.reset();
        for (const ActorRef& actor : actors)
        {
            system.StopActor(actor, 10);
        }
    }

    // Registered under the registry's own constant, whereas the tests count look-ups of the
    // literal "RemoteKeystore". A changed constant therefore shows up in the counts.
    void AddRemoteKeyStore()
    {
        Add(PythonDataStoresManager::RemoteKeyStoreActorName,
            [this] { return std::make_unique<ScriptedRemoteKeyStore>(procedure); });
    }
    void AddKeyStore()
    {
        Add("GlobalKeystore", [this] { return std::make_unique<RecordingMetaStore>(storeLog); });
    }
    // No value means a manager that lacks the setting, which is a different case from a setting
    // that holds 0.
    void AddConfigManager(std::optional<std::uint32_t> externalFiles)
    {
        Add("ClientConfigManager", [this, externalFiles] {
            // This local hides the member of the same name: it is the configuration manager, not
            // the registry.
            auto manager = std::make_unique<ScopedConfigManager>(configLog);
            if (externalFiles)
            {
                manager->sections["FileSystem"] = {
                    Config::Setting("FileSystem.ExternalFilesEnabled", *externalFiles)};
            }
            return manager;
        });
    }
    // Returns the reference because the registry receives the lock proxy through its constructor
    // and does not look it up by name.
    ActorRef AddLocks()
    {
        return Add("KeyRangeLockingProxy",
                   [this] { return std::make_unique<ScriptedLocks>(locks); });
    }

    // A "GlobalKeystore" that never answers.
    void AddSilentKeyStore()
    {
        Add("GlobalKeystore", [] { return std::make_unique<ActorsTest::HoldingActor>(); });
    }

    // The registry as the Python daemon makes it: the locking reference handed in.
    PythonDataStoresManager& Manager(bool withLocks = true)
    {
        // The new registry replaces the one before, so a reference returned by an earlier call
        // dangles. Without locks an empty reference is handed in, which stands for a filespace
        // lacking the proxy.
        manager = std::make_unique<PythonDataStoresManager>(&system, Node,
                                                            withLocks ? AddLocks() : ActorRef());
        return *manager;
    }

    // The same with the key store's reads bounded by `readLimit`.
    PythonDataStoresManager& BoundedManager(std::chrono::milliseconds readLimit)
    {
        // The limit is real time, not the virtual clock, so a test of the time-out should pass a
        // short one.
        manager = std::make_unique<PythonDataStoresManager>(&system, Node, AddLocks(), readLimit);
        return *manager;
    }

    template <typename Function>
    auto Run(Function call)
    {
        return OffThread(system, std::move(call));
    }

    // The answer of the listing procedure.
    static Tuple Answer(const std::vector<FileId>& files, const Tuple& cursor,
                        const std::string& error)
    {
        // The answer has three elements: the files as a nested tuple, the cursor as a nested
        // tuple, and the error text. Files B and A with a cursor on KeyB give ((B, A), (KeyB),
        // ""). An empty cursor stays in place as an empty tuple.
        Tuple list;
        for (const FileId& file : files)
        {
            list.Append(TupleElement::FromFileId(file));
        }
        return MakeTuple(static_cast<const ConstTuple&>(list),
                         static_cast<const ConstTuple&>(cursor), error);
    }

    // Declared first and so destroyed last, after the registry that was given its address.
    CountingSystem system;
    std::shared_ptr<ProcedureScript> procedure = std::make_shared<ProcedureScript>();
    std::shared_ptr<LockScript> locks = std::make_shared<LockScript>();
    std::shared_ptr<CallLog> storeLog = std::make_shared<CallLog>();
    std::shared_ptr<CallLog> configLog = std::make_shared<CallLog>();
    std::unique_ptr<PythonDataStoresManager> manager;

private:
    template <typename Make>
    ActorRef Add(const std::string& name, Make make)
    {
        // The queue is run once so that the new actor has been started before a test looks for it
        // or sends to it.
        ActorRef made = system.CreateActorOf(system.GetDefaultDispatcher(), name, make);
        system.RunUntilIdle();
        actors.push_back(made);
        return made;
    }

    std::vector<ActorRef> actors;
};

// Returns the message of the expected exception. Instead of failing itself, it gives a text for
// any other standard exception or for none, so the caller's comparison prints what really
// happened. Only the wrapper of exactly this exception type is matched by the first handler.
template <typename Exception, typename Function>
std::string MessageOf(Function call)
{
    try
    {
        call();
    }
    catch (const ExceptionWrapper<Exception>& error)
    {
        return error.GetWhat();
    }
    catch (const std::exception& error)
    {
        return std::string("other exception: ") + error.what();
    }
    return "no exception";
}

// ---- The listing ----

TEST(PythonDataStoresManagerTest, TheListingCallCarriesTheNameTheLimitAndTheCursorByItsShape)
{
    struct Case
    {
        const char* what;
        std::optional<CursorState> cursor;
        Tuple expected;
    };
    // The cursor is told apart by its number of elements: none for a first page, one to start at a
    // key id, two to go on after a file.
    const std::vector<Case> cases = {
        {"no cursor", std::nullopt, Tuple()},
        {"a key id alone", CursorState{KeyA, std::nullopt}, MakeTuple(KeyA)},
        {"a key id and a file", CursorState{KeyA, FileB}, MakeTuple(KeyA, FileB)},
    };
    StandInActors actors;
    actors.AddRemoteKeyStore();
    // The answer is an empty success, as only the request matters here.
    actors.procedure->answer = StandInActors::Answer({}, Tuple(), "");
    // One registry serves all the cases, so a cursor carried over from one call to the next would
    // be noticed.
    PythonDataStoresManager& manager = actors.Manager();
    for (const Case& test : cases)
    {
        // Cleared for each case, so that the count of one below speaks of this call alone.
        actors.procedure->calls.clear();
        actors.Run([&] { return manager.GetLinkedFilesByName("ds", 25, test.cursor); });
        ASSERT_EQ(actors.procedure->calls.size(), 1u) << test.what;
        const ProcedureScript::Call& call = actors.procedure->calls.front();
        EXPECT_EQ(call.name, "ListExternalFilesByDataStoreName") << test.what;
        EXPECT_EQ(Text(call.args), Text(MakeTuple(std::string("ds"), std::uint32_t{25})))
            << test.what;
        // The text of a number need not tell its width, so the type is checked as well: the limit
        // has to travel as a 32-bit value.
        EXPECT_EQ(ConstTuple(call.args).Get(1).GetType(), TupleElementType::UInt32) << test.what;
        EXPECT_EQ(Text(call.extraArgs), Text(test.expected)) << test.what;
        // The first page must send no elements at all, not placeholders for a missing key id or
        // file.
        EXPECT_EQ(call.extraArgs.GetSize(), test.expected.GetSize()) << test.what;
        // The page limit of 25 travels in the arguments only; the call's own limits on keys and
        // size stay open.
        EXPECT_EQ(call.maxKeys, ProcParams::Unlimited) << test.what;
        EXPECT_EQ(call.maxSize, ProcParams::Unlimited) << test.what;
        // Listings go out at priority 0, unlike the lock requests, which use 5.
        EXPECT_EQ(call.priority, 0) << test.what;
    }
}

TEST(PythonDataStoresManagerTest, TheAnswersFilesKeepTheirOrderAndItsCursorTupleGivesTheNextPage)
{
    struct Case
    {
        const char* what;
        Tuple cursor;
        std::optional<CursorState> expected;
    };
    // The last two shapes differ on the wire but mean different things only in the file: (KeyB, A)
    // carries one, while (KeyB, Empty) has to read the same as (KeyB) alone.
    const std::vector<Case> cases = {
        {"an empty cursor tuple ends the listing", Tuple(), std::nullopt},
        {"a key id alone", MakeTuple(KeyB), CursorState{KeyB, std::nullopt}},
        {"a key id and a file", MakeTuple(KeyB, FileA), CursorState{KeyB, FileA}},
        {"an Empty second element is no file", MakeTuple(KeyB, TupleElement::Empty()),
         CursorState{KeyB, std::nullopt}},
    };
    StandInActors actors;
    actors.AddRemoteKeyStore();
    PythonDataStoresManager& manager = actors.Manager();
    for (const Case& test : cases)
    {
        // B comes before A, against their numerical order, so a registry that sorted the files
        // would fail.
        actors.procedure->answer = StandInActors::Answer({FileB, FileA}, test.cursor, "");
        // Two files are returned for a limit of two in every case, yet the first has no next page:
        // the cursor decides that, not how full the page is.
        const ListLinkedFilesResult page =
            actors.Run([&] { return manager.GetLinkedFilesByName("ds", 2, std::nullopt); });
        EXPECT_EQ(page.files, (std::vector<FileId>{FileB, FileA})) << test.what;
        // Fatal on purpose: the lines below dereference the page's cursor, which must not happen
        // when it is absent.
        ASSERT_EQ(page.cursor.has_value(), test.expected.has_value()) << test.what;
        if (test.expected)
        {
            EXPECT_EQ(page.cursor->keyId, test.expected->keyId) << test.what;
            EXPECT_EQ(page.cursor->file, test.expected->file) << test.what;
        }
    }
}

TEST(PythonDataStoresManagerTest, TheHubsErrorTextPicksTheExceptionCaseSensitively)
{
    StandInActors actors;
    actors.AddRemoteKeyStore();
    PythonDataStoresManager& manager = actors.Manager();
    // Uses one fixed request for every answer, so only the error text can change the outcome.
    const auto list = [&] {
        actors.Run([&] { return manager.GetLinkedFilesByName("ds", 10, std::nullopt); });
    };

    // The text contains "does not exist" in small letters, which marks a missing data store; the
    // message is handed on word for word.
    actors.procedure->answer =
        StandInActors::Answer({}, Tuple(), "Data store with name ds does not exist");
    EXPECT_EQ(MessageOf<DataStoreNotFoundException>(list),
              "Data store with name ds does not exist");

    // The same words starting with a capital are another failure.
    actors.procedure->answer = StandInActors::Answer({}, Tuple(), "Does not exist: ds");
    // The inner handlers look at the type before the outer check does. The one for a missing store
    // comes first, since the outer check alone could not tell it apart if it also counts as a
    // DataStoresException. The rethrow lets the outer macro see the exception.
    EXPECT_THROW(
        {
            try
            {
                list();
            }
            catch (const DataStoreNotFoundException&)
            {
                ADD_FAILURE() << "taken for a missing data store";
                throw std::runtime_error("wrong type");
            }
            catch (const ExceptionWrapper<DataStoresException>& error)
            {
                EXPECT_STREQ(error.GetWhat(), "Does not exist: ds");
                throw;
            }
        },
        DataStoresException);

    // An empty text is success, also without files.
    actors.procedure->answer = StandInActors::Answer({}, Tuple(), "");
    // Neither files nor a cursor are needed for success.
    EXPECT_NO_THROW(list());

    // An answer without its error element fails on the element it lacks.
    actors.procedure->answer =
        MakeTuple(static_cast<const ConstTuple&>(Tuple()), static_cast<const ConstTuple&>(Tuple()));
    // Only the failure itself is required; its type comes from the tuple access and is left open.
    EXPECT_THROW(list(), std::exception);
}

TEST(PythonDataStoresManagerTest, ListingByKeyIdIsRefusedBeforeAnyActorIsAsked)
{
    StandInActors actors;
    actors.AddRemoteKeyStore();
    PythonDataStoresManager& manager = actors.Manager();
    // The refusal must not depend on the limit, so it is tried with none, with zero and with an
    // ordinary one.
    for (const std::optional<std::uint32_t>& limit :
         std::vector<std::optional<std::uint32_t>>{std::nullopt, 0u, 5u})
    {
        // Called straight on the test thread. That works because the refusal needs no answer:
        // nobody would run the actors here.
        EXPECT_EQ(MessageOf<DataStoresException>([&] { manager.GetLinkedFilesById(KeyA, limit); }),
                  "GetLinkedFilesById is not supported on the client");
    }
    EXPECT_TRUE(actors.procedure->calls.empty());
    // Not even the look-up by name may happen, which is stricter than no call having arrived.
    EXPECT_EQ(actors.system.Lookups("RemoteKeystore"), 0u);
}

TEST(PythonDataStoresManagerTest, TheRemoteKeyStoreIsLookedUpOnceAndAFailedLookUpIsRepeated)
{
    StandInActors actors;
    PythonDataStoresManager& manager = actors.Manager();
    // The actor does not exist yet. This look-up is the first and the listing below makes the
    // second, so a failure is not remembered.
    EXPECT_EQ(MessageOf<InitException>([&] { manager.GetRemoteKeyStore(); }),
              "Initialization error.");
    EXPECT_EQ(
        MessageOf<InitException>([&] { manager.GetLinkedFilesByName("ds", 1, std::nullopt); }),
        "Initialization error.");
    EXPECT_EQ(actors.system.Lookups("RemoteKeystore"), 2u);

    // From here the actor exists: the third look-up finds it, and the calls after that use the
    // kept reference.
    actors.AddRemoteKeyStore();
    actors.procedure->answer = StandInActors::Answer({FileA}, Tuple(), "");
    const ActorRef found = manager.GetRemoteKeyStore();
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(manager.GetRemoteKeyStore(), found);
    actors.Run([&] { return manager.GetLinkedFilesByName("ds", 1, std::nullopt); });
    // Two failed look-ups and one successful one; the repeated getter and the listing added none.
    EXPECT_EQ(actors.system.Lookups("RemoteKeystore"), 3u);
}

// Python threads may meet the empty caches at once: each actor is looked up once all the same.
TEST(PythonDataStoresManagerTest, ThreadsMeetingTheEmptyCachesLookEachActorUpOnce)
{
    StandInActors actors;
    actors.AddRemoteKeyStore();
    actors.AddKeyStore();
    PythonDataStoresManager& manager = actors.Manager();
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    // Sized in advance so that each thread writes an element of its own and the vector never moves
    // while they run.
    std::vector<ActorRef> seen(8);
    for (std::size_t index = 0; index < seen.size(); ++index)
    {
        // The index is captured by value, as the loop variable changes while the threads start;
        // the rest is shared by reference.
        threads.emplace_back([&, index] {
            // The threads wait here for a common start, which makes it likely that several find
            // the cache empty together.
            while (!go)
            {
                std::this_thread::yield();
            }
            seen[index] = manager.GetRemoteKeyStore();
        });
    }
    go = true;
    for (std::thread& thread : threads)
    {
        // Joined before the results are read, as the elements are written without a lock.
        thread.join();
    }
    for (const ActorRef& reference : seen)
    {
        EXPECT_EQ(reference, seen.front());
    }
    EXPECT_EQ(actors.system.Lookups("RemoteKeystore"), 1u);

    // The key store has a cache of its own, reached here through ordinary reads rather than a
    // getter.
    std::vector<std::future<std::optional<DataStoreInfo>>> reads;
    for (int index = 0; index < 4; ++index)
    {
        reads.push_back(std::async(std::launch::async, [&] { return manager.Get("ds"); }));
    }
    for (auto& read : reads)
    {
        // The reads end only while this thread runs the actors. Running them for the first read
        // serves the others as well, so waiting for one after the other is enough.
        while (read.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        {
            actors.system.RunUntilIdle();
        }
        // The store is empty, so an unknown name gives no value and not an exception.
        EXPECT_FALSE(read.get());
    }
    EXPECT_EQ(actors.system.Lookups("GlobalKeystore"), 1u);
}

// ---- The shared key store ----

TEST(PythonDataStoresManagerTest, RegistryOperationsAndWritesReachTheSharedKeyStoreAtPriorityZero)
{
    StandInActors actors;
    actors.AddKeyStore();
    PythonDataStoresManager& manager = actors.Manager();
    S3DataStore bucket;
    bucket.accessKeyId = "AKIA";
    bucket.bucketName = "bucket";
    bucket.region = "eu-west-1";
    bucket.urlExpirationMinutes = 4320;
    const DataStoreInfo added = actors.Run([&] { return manager.Add("ds", DataStore(bucket)); });
    const std::optional<DataStoreInfo> read = actors.Run([&] { return manager.Get("ds"); });
    ASSERT_TRUE(read);
    // The id handed out by the addition must be the stored one, which a second read confirms.
    EXPECT_EQ(read->keyId, added.keyId);
    EXPECT_EQ(std::get<S3DataStore>(read->dataStore).bucketName, "bucket");

    // The key begins with 13 and so lies outside the data-store records, which begin with 18 and
    // 1: the write goes through the same store without touching the registry's entries.
    const Tuple key = MakeTuple(std::uint8_t{13}, std::uint32_t{Node}, std::string("AddDataStore"));
    actors.Run([&] {
        manager.WriteKeyValue(key, MakeTuple(std::string("ds")));
        return 0;
    });
    // A range from the key to itself covers this one record only. It is read through the
    // registry's own view of the store.
    const std::optional<KeyValue> written = actors.Run(
        [&] { return manager.GetKeyStore().GetFirstRecord(KeyRangeQuery(TupleRange(key, key))); });
    ASSERT_TRUE(written);
    EXPECT_EQ(Text(written->value), Text(MakeTuple(std::string("ds"))));

    // Without this check an empty log would let the loop below pass without testing anything.
    ASSERT_FALSE(actors.storeLog->entries.empty());
    for (const CallLog::Entry& entry : actors.storeLog->entries)
    {
        EXPECT_EQ(entry.priority, 0) << entry.call;
    }
    // Addition, read, write and direct access share a single look-up.
    EXPECT_EQ(actors.system.Lookups("GlobalKeystore"), 1u);
}

// A filespace without its key store or lock proxy (or without actor system at all) fails the
// calls that need them as the remote key store's absence does, and a registry change starts with
// the lock, so nothing is written.
TEST(PythonDataStoresManagerTest, MissingActorsFailWithTheInitializationError)
{
    StandInActors actors;
    // Neither a store nor a lock reference exists here, while the actor system does; the registry
    // without any system follows below.
    PythonDataStoresManager& manager = actors.Manager(false);
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"Get", [&] { manager.Get("ds"); }},
        {"List", [&] { manager.List(); }},
        {"WriteKeyValue", [&] { manager.WriteKeyValue(MakeTuple(std::uint8_t{13}), Tuple()); }},
        {"LockDataStoresRange", [&] { manager.LockDataStoresRange(); }},
        {"UnlockDataStoresRange", [&] { manager.UnlockDataStoresRange(); }},
    };
    for (const auto& [what, call] : calls)
    {
        // The calls run on the test thread, so each has to fail before it waits for an answer.
        EXPECT_EQ(MessageOf<InitException>(call), "Initialization error.") << what;
    }

    // With a null system the registry must notice that before it looks up a name.
    PythonDataStoresManager orphan(nullptr, Node, ActorRef());
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { orphan.Get("ds"); }, [&] { orphan.GetRemoteKeyStore(); },
             [&] { orphan.LockDataStoresRange(); }})
    {
        EXPECT_EQ(MessageOf<InitException>(call), "Initialization error.");
    }
    // The switch answers false where the other calls throw, so a caller can ask it without a
    // linked filespace.
    EXPECT_FALSE(orphan.IsExternalFilesEnabled());
}

// A key store that never answers fails the registry's reads in bounded time, naming it; an
// addition fails at its name check, before anything is sent to be written.
TEST(PythonDataStoresManagerTest, AKeyStoreThatNeverAnswersFailsTheReadsInBoundedTime)
{
    StandInActors actors;
    actors.AddSilentKeyStore();
    // A limit of 50 ms keeps the test short, and the number has to reappear in the message.
    PythonDataStoresManager& manager = actors.BoundedManager(std::chrono::milliseconds(50));
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"Get", [&] { manager.Get("ds"); }},
        {"List", [&] { manager.List(); }},
        {"Add", [&] { manager.Add("ds", DataStore(S3DataStore())); }},
    };
    for (const auto& [what, call] : calls)
    {
        const auto start = std::chrono::steady_clock::now();
        // The exception is turned into text on the registry's thread, while this thread keeps
        // running the actors, so that the silence comes from the holding actor and not from an
        // idle system.
        EXPECT_EQ(actors.Run([&] { return MessageOf<TimeoutException>(call); }),
                  "The actor \"GlobalKeystore\" did not answer within 50 ms")
            << what;
        // The bound is far above 50 ms to allow for a slow machine, yet below the 60 s after which
        // OffThread gives up.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << what;
    }
}

// ---- The registry lock ----

TEST(PythonDataStoresManagerTest, TheLockCoversEveryDataStoreRecordForThisNodeExclusively)
{
    StandInActors actors;
    PythonDataStoresManager& manager = actors.Manager();
    // Both calls share one thread, in the order a registry change uses them: lock first, then
    // release.
    actors.Run([&] {
        manager.LockDataStoresRange();
        manager.UnlockDataStoresRange();
        return 0;
    });

    // Min and Max as the third element enclose every key that begins with 18 and 1, whatever
    // follows. New records are covered as well as existing ones.
    const TupleRange expected(MakeTuple(std::uint8_t{18}, std::uint8_t{1}, TupleElement::Min()),
                              MakeTuple(std::uint8_t{18}, std::uint8_t{1}, TupleElement::Max()));
    // Fatal, as front() on an empty vector is undefined; the same holds for the two other size
    // checks below.
    ASSERT_EQ(actors.locks->locks.size(), 1u);
    const auto& [params, lockPriority] = actors.locks->locks.front();
    // The lock and its release use priority 5, whereas the registry's reads and writes use 0.
    EXPECT_EQ(lockPriority, 5);
    // The wait of 30 is the window that the lock tests against the hub measure as 30 seconds.
    EXPECT_EQ(params.waitTime, 30);
    EXPECT_EQ(params.requestTimeout, 0);
    ASSERT_EQ(params.ranges.size(), 1u);
    const KeyRangeLocking::LockRangeParams& range = params.ranges.front();
    // The owner is the node together with 0. The release has to name the same pair, or it would
    // speak of a different owner's lock.
    EXPECT_EQ(range.owner, (KeyRangeLocking::LockOwner{Node, 0}));
    EXPECT_EQ(range.type, LockType::Exclusive);
    // The retention of 60 is twice the wait of 30, so the two must not be mixed up.
    EXPECT_EQ(range.retentionTime, 60u);
    EXPECT_EQ(Text(range.range.begin), Text(expected.begin));
    EXPECT_EQ(Text(range.range.end), Text(expected.end));
    // The number of elements is compared besides the text, so that the begin is really the
    // three-element key.
    EXPECT_EQ(range.range.begin.GetSize(), expected.begin.GetSize());

    ASSERT_EQ(actors.locks->unlocks.size(), 1u);
    const auto& [unlocked, unlockPriority] = actors.locks->unlocks.front();
    EXPECT_EQ(unlockPriority, 5);
    ASSERT_EQ(unlocked.size(), 1u);
    // Owner and both ends of the range must repeat those of the lock for the release to match it.
    EXPECT_EQ(unlocked.front().owner, (KeyRangeLocking::LockOwner{Node, 0}));
    EXPECT_EQ(Text(unlocked.front().range.begin), Text(expected.begin));
    EXPECT_EQ(Text(unlocked.front().range.end), Text(expected.end));
}

TEST(PythonDataStoresManagerTest, ARefusedLockIsALockingErrorAndServiceFailuresPassUnchanged)
{
    StandInActors actors;
    PythonDataStoresManager& manager = actors.Manager();
    // Runs the lock on its own thread and rethrows here, so each state of the script can be tried
    // with the same call.
    const auto lock = [&] {
        actors.Run([&] {
            manager.LockDataStoresRange();
            return 0;
        });
    };
    // The proxy answers normally but grants nothing; the registry itself makes the locking error
    // out of that.
    actors.locks->grant = false;
    EXPECT_EQ(MessageOf<LockingException>(lock), "Failed to acquire data stores lock");

    actors.locks->failLock = true;
    EXPECT_EQ(MessageOf<TransportException>(lock), "Transport failure.");

    // The release waits for the proxy's answer, which is how its failure can reach the caller.
    actors.locks->failUnlock = true;
    EXPECT_EQ(MessageOf<InvalidStateException>([&] {
                  actors.Run([&] {
                      manager.UnlockDataStoresRange();
                      return 0;
                  });
              }),
              "unlock refused");
}

// ---- The feature switch ----

TEST(PythonDataStoresManagerTest, ExternalFilesCountAsEnabledForOneAndTwo)
{
    struct Case
    {
        const char* what;
        bool configManager;
        std::optional<std::uint32_t> value;
        bool expected;
    };
    // A missing manager and a missing setting both count as off. Of the values, 0 is off while 1
    // and 2 are on: with 2 the feature was enabled once, and so it still counts.
    const std::vector<Case> cases = {
        {"no configuration manager", false, std::nullopt, false},
        {"no setting", true, std::nullopt, false},
        {"never set", true, 0u, false},
        {"enabled", true, 1u, true},
        {"disabled after having been enabled", true, 2u, true},
    };
    for (const Case& test : cases)
    {
        // Each case has its own system, as the manager is registered under a fixed name and keeps
        // the value it was made with.
        StandInActors actors;
        if (test.configManager)
        {
            actors.AddConfigManager(test.value);
        }
        PythonDataStoresManager& manager = actors.Manager();
        EXPECT_EQ(actors.Run([&] { return manager.IsExternalFilesEnabled(); }), test.expected)
            << test.what;
        if (test.configManager)
        {
            // One question is enough for one answer. Without a manager there is nothing to record,
            // hence the condition around the checks.
            ASSERT_EQ(actors.configLog->entries.size(), 1u) << test.what;
            EXPECT_EQ(actors.configLog->entries.front().call,
                      "GetSetting(FileSystem.ExternalFilesEnabled,0)");
            EXPECT_EQ(actors.configLog->entries.front().priority, 0);
        }
    }
}

// ---- Against the stand-in hub ----

// The real lock proxy on the virtual clock, telling when a Lock returns: the registry's thread
// learns it only later in real time, while the test thread would go on moving the clock.
class TimedLockProxy : public ServiceTest::OnVirtualClock<KeyRangeLocking::KeyRangeLockingProxy>
{
public:
    // The flag is shared because the proxy belongs to the actor system while the test keeps
    // reading it.
    TimedLockProxy(const ActorRef& service, std::shared_ptr<bool> returned)
        : OnVirtualClock(service, ActorRef())
        , returned(std::move(returned))
    {}

    KeyRangeLocking::LockResult Lock(const LockParams& params) override
    {
        // The base call contains all the retries, so the flag is set once, after the last of them.
        // A refusal also returns normally and sets it; an exception would leave it false.
        const KeyRangeLocking::LockResult result = OnVirtualClock::Lock(params);
        *returned = true;
        return result;
    }
    using OnVirtualClock::Unlock;

private:
    std::shared_ptr<bool> returned;
};

// The stand-in hub in process with its "KeyStoreService" reached through the real metadata-store
// proxy as "RemoteKeystore", the real key-range locking proxy on the virtual clock, and a phantom
// client of node 1 that writes the records an administrator's client would push. The registry
// under test is node 3's.
class HubWorld
{
public:
    // Builds the world from the hub outwards: the hub with its services, the two proxies on them,
    // node 1's client, and last the registry, which is given the lock proxy at construction.
    HubWorld()
    {
        // Comes before the hub and the proxies exist, so that the message types are known when the
        // first one is sent.
        RegisterMetaStoreServiceMessages();
        options.tokenKeyFile = HubTest::WriteHubTokenKey(folder.Path());
        options.openSession = true;
        hub = std::make_unique<TestHub>(options, system);
        hub->AttachDirect(system, true);
        // The address can be asked for only once the hub has been attached to this system, so the
        // attachment precedes it.
        const ActorRef store = system.GetActor(hub->DirectAddress(HubTest::KeyStoreServiceName));
        // Registered under the name by which the registry looks up its remote key store, so the
        // listing finds the real proxy without further wiring.
        remote = system.CreateActorOf(
            system.GetDefaultDispatcher(), ClientMetaStoreActor::RemoteKeyStoreName, [store] {
                return std::make_unique<ServiceTest::OnVirtualClock<MetaStoreProxy>>(
                    store, ActorRef(), ActorRef(), 5);
            });
        const ActorRef locking =
            system.GetActor(hub->DirectAddress(HubTest::KeyRangeLockingServiceName));
        lockProxy =
            system.CreateActorOf(system.GetDefaultDispatcher(), "KeyRangeLockingProxy",
                                 [locking, returned = lockReturned] {
                                     return std::make_unique<TimedLockProxy>(locking, returned);
                                 });
        // Lets both proxies start before the first client talks to the hub.
        system.RunUntilIdle();
        // The pointer leads to an object reached through the hub's key store and must not be used
        // after the hub is released.
        admin = &hub->KeyStore().Phantom(1);
        admin->Synchronize();
        manager = std::make_unique<PythonDataStoresManager>(&system, 3, lockProxy);
    }

    // Users go before what they use: first the registry, then the proxies that talk to the hub's
    // services, then the hub; the system follows as a member.
    ~HubWorld()
    {
        manager.reset();
        system.StopActor(lockProxy, 10);
        system.StopActor(remote, 10);
        hub.reset();
    }

    // Runs the function with a registry over the administrator's store, then pushes.
    template <typename Function>
    auto OnAdmin(Function function)
    {
        // The function runs inside the store's actor, and the test thread waits for its result
        // from outside while running the actors.
        auto result = HubTest::AwaitFromOutside(
            system, ActorsTest::SendActorTask<SyncTest::ClientStoreActor>(
                        admin->Actor(), [function](SyncTest::ClientStoreActor& store) {
                            // The registry is made anew for each call. This works because its
                            // records live in the store, which lasts as long as the client.
                            ClientDataStoresManager registry(store);
                            return function(registry, store);
                        }));
        // The changes exist only at node 1 until this push; without it the hub would list the
        // state before the call.
        admin->Synchronize();
        return result;
    }

    // The name serves as the bucket's name too, so stores added under different names have
    // different targets. Only the new key id is returned, which Link needs.
    DataStoreKeyId AddStore(const std::string& name)
    {
        return OnAdmin([name](ClientDataStoresManager& registry, TupleKeyStore&) {
                   S3DataStore bucket;
                   bucket.bucketName = name;
                   bucket.urlExpirationMinutes = 4320;
                   return registry.Add(name, DataStore(bucket));
               })
            .keyId;
    }

    // With `put` false the same keys are deleted instead, which unlinks the files. All files of
    // one call go into a single batch and are committed together.
    void Link(const DataStoreKeyId& keyId, const std::vector<FileId>& files, bool put = true)
    {
        OnAdmin([keyId, files, put](ClientDataStoresManager&, TupleKeyStore& store) {
            auto batch = store.CreateWriteBatch();
            for (const FileId& file : files)
            {
                // The key holds both the key id and the file, so one file may be linked under
                // several key ids without a clash.
                const Tuple key = Kv::LinkedFiles::MakeKey(keyId, file);
                if (put)
                {
                    batch->Put(key, Kv::LinkedFiles::MakeValue());
                }
                else
                {
                    batch->Delete(key);
                }
            }
            store.Commit(batch);
            return 0;
        });
    }

    ListLinkedFilesResult Page(const std::string& name, std::uint32_t limit,
                               const std::optional<CursorState>& cursor)
    {
        return OffThread(system,
                         [&] { return manager->GetLinkedFilesByName(name, limit, cursor); });
    }

    // Every page of `limit` files from the start; the cursors of the pages but the last.
    std::vector<FileId> All(const std::string& name, std::uint32_t limit,
                            std::vector<CursorState>* cursors = nullptr)
    {
        // Follows the cursors just as a caller would: each page's cursor is handed back unchanged
        // until a page comes without one. Seven files with a limit of three take three requests.
        std::vector<FileId> files;
        std::optional<CursorState> cursor;
        // The cap of 100 pages ends the test with a failure if a cursor never advances.
        for (int pages = 0; pages < 100; ++pages)
        {
            const ListLinkedFilesResult page = Page(name, limit, cursor);
            // A page may be shorter than the limit but never longer.
            EXPECT_LE(page.files.size(), limit);
            files.insert(files.end(), page.files.begin(), page.files.end());
            if (!page.cursor)
            {
                return files;
            }
            if (cursors)
            {
                cursors->push_back(*page.cursor);
            }
            cursor = page.cursor;
        }
        ADD_FAILURE() << "the listing never ended";
        return files;
    }

    // Counted at the hub, so every retry of the proxy adds one although the registry asked only
    // once.
    std::uint64_t HubLockCalls()
    {
        return hub->Counters().Get(HubTest::KeyRangeLockingServiceName, "LOCK").calls;
    }

    std::string HubCommand(const std::string& line)
    {
        return HubTest::HubCommands(*hub).Execute(line);
    }

    // Declared first, so the key version is in force while the other members are built and until
    // they are all destroyed.
    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    // Stands before the hub and the registry in order to outlive both.
    TestActorSystem system;
    ScratchFolder folder;
    TestHubOptions options;
    std::unique_ptr<TestHub> hub;
    ActorRef remote;
    ActorRef lockProxy;
    // Node 1's client, the administrator's that registers data stores and links files.
    HubTest::HubKeyStoreClient* admin = nullptr;
    // Set by the lock proxy as its Lock returns, on the test thread.
    std::shared_ptr<bool> lockReturned = std::make_shared<bool>(false);
    std::unique_ptr<PythonDataStoresManager> manager;
};

// Consecutive numbers on one node: Files(4, 10, 5) gives (4, 10) up to (4, 14).
std::vector<FileId> Files(std::uint32_t node, std::uint64_t first, std::uint64_t count)
{
    std::vector<FileId> files;
    for (std::uint64_t index = 0; index < count; ++index)
    {
        files.emplace_back(node, first + index);
    }
    return files;
}

// Compares the ids as tuples, the way keys are ordered, instead of comparing their bytes directly,
// so the prediction follows the same order as the listing.
bool KeyIdBefore(const DataStoreKeyId& left, const DataStoreKeyId& right)
{
    return MakeTuple(left).Compare(MakeTuple(right)) < 0;
}

TEST(PythonDataStoresManagerHubTest, TheHubPagesThroughTheFilesOfEveryKeyIdOfTheStoreInKeyOrder)
{
    HubWorld world;
    const DataStoreKeyId first = world.AddStore("ds");
    const DataStoreKeyId other = world.AddStore("other");
    world.Link(first, Files(4, 10, 5));
    // Files of a second store, which must not appear in the listing of the first.
    world.Link(other, Files(4, 50, 3));
    // A rekey moves the store to a new key id; the files of the old one stay the store's.
    const DataStoreKeyId second = world.OnAdmin([](ClientDataStoresManager& registry, auto&) {
        return registry.InitializeRekey("ds", "AKIA2", Tuple(), Tuple()).keyId;
    });
    // The rest of the test needs two different ids under one name, so it stops here if the rekey
    // kept the old one.
    ASSERT_NE(second, first);
    world.Link(second, Files(4, 20, 2));

    std::vector<FileId> expected = Files(4, 10, 5);
    const std::vector<FileId> rekeyed = Files(4, 20, 2);
    // The ids are produced at run time, so either may sort first. With the old id first the
    // expected numbers are 10 to 14, then 20 and 21; otherwise 20 and 21 come before 10 to 14.
    expected.insert(KeyIdBefore(first, second) ? expected.end() : expected.begin(), rekeyed.begin(),
                    rekeyed.end());

    std::vector<CursorState> cursors;
    EXPECT_EQ(world.All("ds", 3, &cursors), expected);
    // Seven files in pages of three: two cursors, each the last file returned.
    ASSERT_EQ(cursors.size(), 2u);
    // Pages of three, three and one: the first ends at index 2, the second at index 5, and the
    // third has no cursor. One of the pages crosses from one key id to the other.
    EXPECT_EQ(cursors[0].file, expected[2]);
    EXPECT_EQ(cursors[1].file, expected[5]);
    // A page that ends exactly with the last file has no cursor.
    EXPECT_EQ(world.All("ds", 7), expected);
    // The limit equals the number of files, so the hub must know that nothing follows instead of
    // offering an empty last page.
    EXPECT_FALSE(world.Page("ds", 7, std::nullopt).cursor);
    EXPECT_EQ(world.All("ds", 1000), expected);
    // Three files in pages of two, showing that the other store's listing holds its own files
    // only.
    EXPECT_EQ(world.All("other", 2), Files(4, 50, 3));

    // A cursor without a file starts at that key id's first file.
    const ListLinkedFilesResult fromSecond =
        world.Page("ds", 1000, CursorState{second, std::nullopt});
    // Only the first file is compared: if the new id sorts first, the files of the old one follow
    // it on the same page.
    EXPECT_EQ(fromSecond.files.front(), rekeyed.front());

    // An unlinked file is gone from the listing.
    world.Link(first, {FileId(4, 11)}, false);
    // Six files remain, which pages of two divide evenly, so the exact end is met once more after
    // a deletion.
    EXPECT_EQ(world.All("ds", 2).size(), expected.size() - 1);

    // Nothing to go on from: no cursor.
    const ListLinkedFilesResult none = world.Page("ds", 0, std::nullopt);
    // With a limit of zero the page holds nothing, and so there is no last file from which a
    // cursor could be made.
    EXPECT_TRUE(none.files.empty());
    EXPECT_FALSE(none.cursor);
}

TEST(PythonDataStoresManagerHubTest, AMissingStoreIsNamedByTheHubAndAStoreWithoutFilesIsEmpty)
{
    HubWorld world;
    EXPECT_EQ(MessageOf<DataStoreNotFoundException>([&] { world.Page("nope", 5, std::nullopt); }),
              "Data store with name nope does not exist");
    world.AddStore("empty");
    const ListLinkedFilesResult page = world.Page("empty", 5, std::nullopt);
    // A store without files is a success with an empty page, which has to stay distinct from a
    // store that does not exist.
    EXPECT_TRUE(page.files.empty());
    EXPECT_FALSE(page.cursor);
    // The name is matched exactly.
    EXPECT_THROW(world.Page("Empty", 5, std::nullopt), DataStoreNotFoundException);
}

// Calls of other shapes than the registry's are refused whole, and the store stays listable.
TEST(PythonDataStoresManagerHubTest, MalformedListingCallsAreRefusedWithAClearError)
{
    HubWorld world;
    const DataStoreKeyId keyId = world.AddStore("ds");
    world.Link(keyId, Files(4, 10, 2));
    struct Case
    {
        const char* what;
        Tuple args;
        Tuple cursor;
    };
    // The first two break the arguments, by a missing limit and by swapped positions; the others
    // break the cursor, by a wrong first element, a wrong second one and one element too many.
    const std::vector<Case> cases = {
        {"no limit", MakeTuple(std::string("ds")), Tuple()},
        {"the limit first", MakeTuple(std::uint32_t{5}, std::string("ds")), Tuple()},
        {"a text cursor", MakeTuple(std::string("ds"), std::uint32_t{5}),
         MakeTuple(std::string("cursor"))},
        {"a cursor file that is no file id", MakeTuple(std::string("ds"), std::uint32_t{5}),
         MakeTuple(keyId, std::uint32_t{3})},
        {"a cursor of three elements", MakeTuple(std::string("ds"), std::uint32_t{5}),
         MakeTuple(keyId, FileA, FileB)},
    };
    for (const Case& test : cases)
    {
        // The call is made by hand, since the registry's interface cannot produce these shapes.
        const ProcParams params("ListExternalFilesByDataStoreName", test.args, test.cursor);
        const std::string message = MessageOf<InvalidArgumentException>([&] {
            OffThread(world.system, [&] {
                return ExternalQuery<>::AwaitCall(0, world.remote, &SyncStore::InvokeStageProc,
                                                  params);
            });
        });
        // Only this part of the message is fixed; the whole text is printed on a mismatch.
        EXPECT_NE(message.find("malformed arguments"), std::string::npos)
            << test.what << ": " << message;
    }
    // None of the refused calls may have left the procedure or the proxy in a state that disturbs
    // an ordinary listing.
    EXPECT_EQ(world.All("ds", 5), Files(4, 10, 2));
}

// Another node holds the whole registry range: node 3's lock waits, retrying, until the holder is
// gone, and gives up after the 30-second window.
class PythonDataStoresManagerLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Node 9 takes the very range the registry asks for, from (18, 1, min) to (18, 1, max), so
        // every attempt by node 3 conflicts. A failure here ends the test before it can wait for
        // nothing.
        ASSERT_EQ(world.HubCommand("hold-lock 9 keys (18, 1, __min__) (18, 1, __max__) 5"), "OK");
    }

    // Starts the lock on its own thread and returns once the hub has refused its first attempt.
    std::future<void> StartLock()
    {
        // Started without OffThread, as the test has to act while the lock is still waiting; the
        // future is handed to the test.
        std::future<void> lock =
            std::async(std::launch::async, [this] { world.manager->LockDataStoresRange(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Runs the actors without advancing the virtual clock, so the time measured later starts
        // with the first attempt.
        while (world.HubLockCalls() == 0)
        {
            world.system.RunUntilIdle();
            if (std::chrono::steady_clock::now() > deadline)
            {
                ADD_FAILURE() << "the lock never reached the hub";
                break;
            }
            // Gives the registry's thread real time to send its request; the actors alone cannot
            // bring that about.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return lock;
    }

    // Moves the virtual clock in steps of 10 ms until the lock proxy has answered, then waits
    // for the registry's thread; the virtual time the answer took.
    std::int64_t Finish(std::future<void>& lock)
    {
        const std::int64_t start = world.system.Now();
        // The proxy sets the flag while this thread runs the actors, so reading it needs no lock.
        // The bound of 120000 ms is four times the lock's window and ends the loop if no answer
        // comes.
        while (!*world.lockReturned && world.system.Now() - start < 120000)
        {
            world.system.AdvanceTime(10);
        }
        const std::int64_t waited = world.system.Now() - start;
        // The answer has been given by now, but the registry's thread still needs real time to
        // wake up; this wait does not move the virtual clock and leaves the measured time alone.
        if (lock.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the registry's thread never returned";
        }
        return waited;
    }

    // Asks the hub's own table, not the registry, whether the node has the lock: the owner with 0,
    // the exclusive type and the begin of the registry range all have to fit.
    bool Holds(std::uint32_t node)
    {
        for (const KeyRangeLocking::LockRangeParams& claim :
             world.hub->KeyRangeLocks().List(world.hub->Clock().NowMicroseconds()))
        {
            if (claim.owner == KeyRangeLocking::LockOwner{node, 0} &&
                claim.type == LockType::Exclusive &&
                Text(claim.range.begin) ==
                    Text(PythonDataStoresManager::MakeDataStoresRange().begin))
            {
                return true;
            }
        }
        return false;
    }

    HubWorld world;
};

TEST_F(PythonDataStoresManagerLockTest, TheLockIsGrantedOnceTheHolderLetsGo)
{
    std::future<void> lock = StartLock();
    // Two virtual seconds pass with the holder in place, well within the 30-second window.
    world.system.AdvanceTime(2000);
    // A wait of zero merely polls; the lock must neither have been granted nor have failed yet.
    EXPECT_NE(lock.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    // More than ten attempts in 2000 ms means that the proxy retries, on average, in less than 200
    // ms.
    EXPECT_GT(world.HubLockCalls(), 10u);

    ASSERT_EQ(world.HubCommand("kill-node 9"), "OK");
    // Once node 9 is gone, the next retry has to succeed. The 60 ms bound shows that the proxy
    // does not lengthen its pauses much while waiting.
    EXPECT_LE(Finish(lock), 60);
    // get() would rethrow an error of the lock, so the returned thread alone does not count as
    // success.
    EXPECT_NO_THROW(lock.get());
    EXPECT_TRUE(Holds(3));

    OffThread(world.system, [&] {
        world.manager->UnlockDataStoresRange();
        return 0;
    });
    // The unlock is not answered: the hub has it once the actors ran.
    world.system.RunUntilIdle();
    // Checked at the hub, so the release must really have arrived there and not only at the proxy.
    EXPECT_FALSE(Holds(3));
}

TEST_F(PythonDataStoresManagerLockTest, TheLockFailsAfterTheWindowWhileTheHolderStays)
{
    std::future<void> lock = StartLock();
    // The holder is left alone here, so the loop runs until the proxy gives up.
    const std::int64_t waited = Finish(lock);
    // The window is 30000 ms. The clock moves in steps of 10 ms, so the upper bound allows one
    // step beyond it, and the lower one lets the proxy stop up to 50 ms early.
    EXPECT_GE(waited, 29950);
    EXPECT_LE(waited, 30010);
    // The thread has already ended, so get() can be called directly; it rethrows the refusal as
    // the registry's own error.
    EXPECT_EQ(MessageOf<LockingException>([&] { lock.get(); }),
              "Failed to acquire data stores lock");
    EXPECT_FALSE(Holds(3));
    // The failed attempts must not have displaced the holder or left a claim of node 3 behind.
    EXPECT_TRUE(Holds(9));
}

} // namespace
} // namespace PythonDataStoresManagerTestsLocal
