/*
 * Drives the "DataCache" actor through its life: enabling and disabling, start-up checks of the
 * cache's location, reset policies, relocation, and the size kept at an upgrade. A test builds a
 * world, sets local settings, creates the actor and initialises it, and then judges it by its
 * answers, the log, the settings, the folders on disk and the calls that reached the store below.
 * Messages wait in the actor system until the test runs it, so the order of sends decides what
 * overlaps. Caches with a page file need Await, which also gives their file threads time, and they
 * must be disabled before the actor stops. PageFileWorld sees to that at the end of a test, and
 * Restart does so in the middle of one.
 */
#include "Actors/CallableActor.h"
#include "Actors/EventHandlerBase.h"
#include "BlockStore/Cache/Cache.h"
#include "BlockStore/Cache/CacheAdapter.h"
#include "BlockStore/Cache/CacheFactory.h"
#include "BlockStore/Cache/Interfaces/CacheSettings.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/KilledChild.h"
#include "Common/LogCapture.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Support/BlockStore/CacheAdapterWorld.h"
#include "Support/ConfigManager/LocalConfigManager.h"

#include <boost/filesystem/operations.hpp>
#include <boost/numeric/conversion/cast.hpp>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace CacheAdapterLifecycleTestLocal {

namespace fs = boost::filesystem;
using BlockStore::CacheControl;
using BlockStoreTest::CacheAdapterOptions;
using BlockStoreTest::CacheAdapterWorld;

// The file that the tests read and write. Tests that do block operations announce it with AddFile
// before the first one.
const FileId File(11, 1);

// Calls the cache actor and runs the actors until the answer is there: a page-file cache does
// its file work on threads of its own, so one idle round is not always enough.
template <typename Method, typename... Args>
auto Await(CacheAdapterWorld& world, Method method, Args&&... args)
{
    // Sending alone runs nothing; the loop below has to run the actors for the answer to come.
    auto future = world.Send(0, method, std::forward<Args>(args)...);
    // Real time, since the cache's file threads do not follow the actor system's virtual clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
    {
        // A round that returns 0 had nothing to do, so the file threads get a millisecond to hand
        // in their results. After any other result the future is looked at again at once.
        if (world.system.RunUntilIdle() == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Rethrows an error of the called method, which is how tests that put Initialize in a try
    // block see why a start was refused.
    return future.get();
}

// Brings the created actor up. Settings such as the location must be in place before, and a
// refused location comes out of here as an exception.
void Initialize(CacheAdapterWorld& world)
{
    // The file store is handed over as a shared pointer, the observer only as a weak one.
    Await(world, &CacheControl::Initialize, std::shared_ptr<ActorRefBase>(world.fileStore),
          std::weak_ptr<ActorRefBase>(world.observer));
}

// Asks the actor rather than the disk, so it works for the in-memory cache too, and also after an
// Initialize that failed.
bool IsServing(CacheAdapterWorld& world)
{
    return Await(world, &CacheControl::GetCacheInfo).opened;
}

// Stops the cache actor. A page-file cache closes on threads of its own, which the test system's
// stop does not wait for, so the cache is disabled first while the test waits.
void Stop(CacheAdapterWorld& world)
{
    // PageFileWorld's destructor comes here even when the test has already stopped the actor, so a
    // world without one is left as it is.
    if (world.adapter)
    {
        // Dirty blocks are not uploaded by this disable; they stay in the cache. It is also fine
        // for a cache that is not serving, for example after a refused start.
        Await(world, &CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
        world.StopAdapter();
    }
}

std::string LocalSetting(CacheAdapterWorld& world, const std::string& name);

// Stands for a restart of the client on the same folder: the cache actor stops, and a new
// configuration manager (a cache actor registers with one once) keeps the listed local settings.
void Restart(CacheAdapterWorld& world, const std::vector<std::string>& keep = {})
{
    // The actor stops while its configuration manager still exists. The kept settings are read
    // after that and before the manager is replaced, because LocalSetting asks whichever manager
    // the world holds at the time.
    Stop(world);
    std::vector<std::pair<std::string, std::string>> kept;
    for (const std::string& name : keep)
    {
        kept.emplace_back(name, LocalSetting(world, name));
    }
    // Gives each new manager an actor name of its own. A test that restarts twice gets, say,
    // "ClientConfigManager1" and "ClientConfigManager2"; the count goes on across the tests of one
    // process.
    static int generation = 0;
    // The new manager works on the same meta store as the old one. Local values do not come along
    // by themselves, hence the copies in `kept`.
    world.configManager = world.system.CreateActorOf(
        world.system.GetDefaultDispatcher(), "ClientConfigManager" + std::to_string(++generation),
        [store = world.configMetaStore] {
            return std::make_unique<ConfigTest::LocalConfigManager>(store);
        });
    world.system.RunUntilIdle();
    // The definitions of the "DataCache" settings go in first, then the values that belong to
    // them.
    ActorsTest::Call(world.system, world.configManager, &ConfigManagerBase::AddDefinitions,
                     Config::GetDataCacheSettings());
    // A small cache of 4 MiB. It is set before the kept values, so a "Size" listed in `keep` would
    // win over it.
    world.SetSetting("Size", "4");
    for (const auto& [name, value] : kept)
    {
        world.SetSetting(name, value);
    }
}

// A world that stops its cache actor that way at its end.
struct PageFileWorld : CacheAdapterWorld
{
    // Runs before the base class takes the actor system down, so the disable can still be sent and
    // waited for.
    ~PageFileWorld()
    {
        // An exception that left a destructor would end the whole test process. Caught here, it
        // fails just the running test.
        try
        {
            Stop(*this);
        }
        catch (const std::exception& error)
        {
            ADD_FAILURE() << "the cache actor did not stop: " << error.what();
        }
    }
};

// Options for a cache with a page file on disk. `inMemory` keeps its default, and the location
// tests look for the resulting file "store" in the cache directory.
CacheAdapterOptions PageFile(CacheResetPolicy policy = CacheResetPolicy::Keep,
                             bool requireCacheDir = false)
{
    CacheAdapterOptions options;
    // Puts a recording store below the cache. Through `world.recording` tests count the calls that
    // got past the cache and hold them back.
    options.recordingBelow = true;
    options.resetPolicy = policy;
    options.requireCacheDir = requireCacheDir;
    return options;
}

// Options for a cache without files. No file threads take part, so one idle round is enough and
// tests can use world.Call where a page file would need Await.
CacheAdapterOptions InMemory()
{
    CacheAdapterOptions options;
    options.recordingBelow = true;
    options.inMemory = true;
    return options;
}

// The local value of a "DataCache" setting, or "<none>".
std::string LocalSetting(CacheAdapterWorld& world, const std::string& name)
{
    // The question goes to the configuration manager, not to the cache actor, so it can be
    // answered after the cache actor has stopped; Restart depends on that.
    Config::Setting setting;
    const bool found = ActorsTest::Call(world.system, world.configManager,
                                        &ConfigManagerBase::GetSetting, std::string("DataCache"),
                                        name, ConfigManagerBase::GetSettingScope::Local, &setting);
    return found ? setting.ValueToString() : "<none>";
}

// The plain message of an error that crossed the actor boundary.
std::string MessageOf(const std::exception& error)
{
    // An error that arrives without the wrapper is accepted too; its what() is then the message.
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetWhat() : error.what();
}

// The full text of an error that crossed the actor boundary, extra arguments included.
std::string BriefOf(const std::exception& error)
{
    // Needed where the interesting part is an extra argument. For a refused read MessageOf gives
    // just "Cache stopping.", while this text also holds the sentence about rejected IO calls.
    const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapped != nullptr ? wrapped->GetBriefReport() : error.what();
}

// Records the enabled states it is told; equal to any recorder of the same tag.
class EnabledRecorder : public EventHandlerBase<bool>
{
public:
    // `states` is shared because the handler is given away to the actor while the test goes on
    // reading the list. The tag stands for the handler's identity.
    EnabledRecorder(std::shared_ptr<std::vector<bool>> states, int tag)
        : states(std::move(states))
        , tag(tag)
    {}
    void Handle(bool state) override { states->push_back(state); }
    // Compares tags and leaves the lists out, so a test can remove a handler with a newly made
    // recorder of the same tag. A handler of another type gives a null cast and counts as
    // different.
    bool IsEqual(const EventHandlerBase<bool>& other) const override
    {
        const auto* same = dynamic_cast<const EnabledRecorder*>(&other);
        return same != nullptr && same->tag == tag;
    }

private:
    std::shared_ptr<std::vector<bool>> states;
    int tag;
};

// Creates missing parent folders and replaces a file that is already there. The temporary stream
// closes at the end of its statement, so the text is in the file when the function returns.
void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string()) << text;
}

// A file that cannot be opened reads as "". The survivors in the relocation test have some text,
// so one that was deleted shows up as a difference.
std::string ReadFile(const fs::path& path)
{
    std::ifstream stream(path.string());
    return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The status the cache actor reports for its location, or "" without one.
std::string LocationStatus(CacheAdapterWorld& world)
{
    // Can be asked before Initialize as well: the comparison of locations is reported from the
    // actor's creation on.
    for (const auto& [name, status] : Await(world, &Config::Configurable::GetConfigStatus))
    {
        if (name == "DataCache.Location")
        {
            // An entry whose identifier and message are both empty becomes ": ". That differs from
            // "", which means that there is no entry at all, and two tests rely on the difference.
            return status.identifier + ": " + status.message;
        }
    }
    return "";
}

// ---- the guard around enable and disable --------------------------------------------------------

TEST(CacheAdapterLifecycle, BlockOperationsDuringAnEnableFailAtOnce)
{
    // The setting keeps Initialize from opening the cache, so that the EnableCache sent by the
    // test has real work to do.
    PageFileWorld world;
    world.SetSetting("Enabled", "0");
    world.CreateAdapter(InMemory());
    Initialize(world);
    world.AddFile(File);

    // The enable suspends while it stores the new cache's id; the read arriving meanwhile is
    // refused without waiting for it.
    auto enable = world.Send(0, &CacheControl::EnableCache, CacheResetPolicy::Keep);
    // Block operations take a pointer to the request, so it has to live until the read has ended.
    auto get = CacheAdapterWorld::MakeGet(File, 0, 1);
    auto read = world.Send(0, &BlockStore::BlockStoreBase::Get, &get);
    // Both messages were only queued until now, the enable first. Running them together is what
    // makes the read arrive inside the enable.
    world.system.RunUntilIdle();
    // The enable itself must succeed; otherwise the refusal below could come from a cache that
    // failed to open.
    enable.get();
    try
    {
        read.get();
        ADD_FAILURE() << "the read passed the enable";
    }
    catch (const BlockStore::CacheStoppedException& error)
    {
        // The reason is compared exactly, while the explanation is an extra argument that appears
        // only in the brief report.
        EXPECT_EQ(MessageOf(error), "Cache stopping.");
        EXPECT_NE(BriefOf(error).find("All IO calls will be rejected during cache enable/disable."),
                  std::string::npos);
    }
    // The refused read was not passed on to the store below either.
    EXPECT_TRUE(world.recording->calls.empty());
    // Afterwards reads pass again.
    auto again = CacheAdapterWorld::MakeGet(File, 0, 1);
    EXPECT_NO_THROW(world.Call(&BlockStore::BlockStoreBase::Get, &again));
}

TEST(CacheAdapterLifecycle, ADisableWaitsForThreeRunningReads)
{
    PageFileWorld world;
    world.CreateAdapter(InMemory());
    Initialize(world);
    world.AddFile(File);
    // Reads that miss the cache now stay open in the store below until the test releases them.
    world.recording->holdOperations = {"Get"};

    // All requests are in the vector before the first pointer into it is sent. Sending from the
    // filling loop would leave earlier pointers dangling when push_back moves the elements.
    std::vector<BlockStore::GetRequest> gets;
    for (std::uint32_t block = 0; block < 3; ++block)
    {
        // The end is exclusive: the three reads ask for [0, 1), [1, 2) and [2, 3), one block each.
        gets.push_back(CacheAdapterWorld::MakeGet(File, block, block + 1));
    }
    std::vector<std::future<std::vector<BlockStore::Block>>> reads;
    for (auto& get : gets)
    {
        reads.push_back(world.Send(0, &BlockStore::BlockStoreBase::Get, &get));
    }
    world.system.RunUntilIdle();
    // Three separate calls are held below, so the disable has three running operations to wait
    // for.
    ASSERT_EQ(world.recording->HeldCount(), 3u);

    // Adding a handler does not report the present state: the list is still empty in the loop
    // below although the cache was serving when the handler came.
    auto states = std::make_shared<std::vector<bool>>();
    world.Call(&CacheControl::AddEnabledHandler,
               CacheControl::EnabledHandler(std::make_shared<EnabledRecorder>(states, 1)));
    auto disable = world.Send(0, &CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    world.system.RunUntilIdle();
    // Each pass first checks that the disable is still waiting, then ends one read. With 3, 2 and
    // 1 reads open it must wait; only the third release lets it through.
    for (int released = 0; released < 3; ++released)
    {
        EXPECT_EQ(disable.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        EXPECT_TRUE(states->empty());
        // Index 0 each time, since a released call leaves the list and the next one moves up.
        world.recording->Release(0);
        world.system.RunUntilIdle();
    }
    disable.get();
    for (auto& read : reads)
    {
        // The waiting disable must not have rejected reads that had started before it.
        EXPECT_NO_THROW(read.get());
    }
    EXPECT_EQ(*states, std::vector<bool>{false});
    EXPECT_FALSE(IsServing(world));
}

TEST(CacheAdapterLifecycle, TwoReconfigurationsRunOneAfterTheOther)
{
    PageFileWorld world;
    world.SetSetting("Enabled", "0");
    world.CreateAdapter(InMemory());
    Initialize(world);
    auto states = std::make_shared<std::vector<bool>>();
    world.Call(&CacheControl::AddEnabledHandler,
               CacheControl::EnabledHandler(std::make_shared<EnabledRecorder>(states, 1)));

    // Starts after Initialize, so the lines found below belong to the two reconfigurations.
    LogCapture capture;
    // Enable and disable are both queued before anything runs, so the disable is already waiting
    // when the enable suspends.
    auto enable = world.Send(0, &CacheControl::EnableCache, CacheResetPolicy::Keep);
    auto disable = world.Send(0, &CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    world.system.RunUntilIdle();
    enable.get();
    disable.get();
    // The disable waited for the whole enable, so it found a serving cache to close.
    EXPECT_EQ(*states, (std::vector<bool>{true, false}));
    // Both lines are expected: the disable closed a cache and did not return early as it would for
    // one that is already off.
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Cache enabled."));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Cache disabled."));
    EXPECT_FALSE(IsServing(world));
}

TEST(CacheAdapterLifecycle, EnableAndDisableTwiceAndTheEnabledStateHandlers)
{
    PageFileWorld world;
    world.SetSetting("Enabled", "0");
    world.CreateAdapter(InMemory());
    Initialize(world);
    auto first = std::make_shared<std::vector<bool>>();
    auto second = std::make_shared<std::vector<bool>>();
    // An equal handler is kept once.
    for (int round = 0; round < 2; ++round)
    {
        // Kept twice, the handler would have recorded {true, true, false, false} by the check
        // below instead of {true, false}.
        world.Call(&CacheControl::AddEnabledHandler,
                   CacheControl::EnabledHandler(std::make_shared<EnabledRecorder>(first, 1)));
    }
    world.Call(&CacheControl::AddEnabledHandler,
               CacheControl::EnabledHandler(std::make_shared<EnabledRecorder>(second, 2)));

    LogCapture capture;
    world.Call(&CacheControl::EnableCache, CacheResetPolicy::Keep);
    // The second enable ends without an error, logs a line and tells the handlers nothing. The
    // second disable below is just as quiet towards them.
    world.Call(&CacheControl::EnableCache, CacheResetPolicy::Keep);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Cache already enabled."));
    EXPECT_TRUE(IsServing(world));
    world.Call(&CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    world.Call(&CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    EXPECT_FALSE(IsServing(world));
    EXPECT_EQ(*first, (std::vector<bool>{true, false}));
    EXPECT_EQ(*second, (std::vector<bool>{true, false}));

    // A removed handler hears nothing more; the other one does.
    world.Call(&CacheControl::RemoveEnabledHandler,
               CacheControl::EnabledHandler(std::make_shared<EnabledRecorder>(first, 1)));
    // The recorder used for the removal was a new object. Its tag 1 was enough to find the
    // registered one.
    world.Call(&CacheControl::EnableCache, CacheResetPolicy::Keep);
    EXPECT_EQ(*first, (std::vector<bool>{true, false}));
    EXPECT_EQ(*second, (std::vector<bool>{true, false, true}));
}

TEST(CacheAdapterLifecycle, LimitHandlersFollowTheEnableAndTheirFirstLimitsReachTheCache)
{
    PageFileWorld world;
    // Set before the actor exists, because the scheduler hands over its current limits at the
    // moment a handler registers.
    world.schedulerActor->putLimit = 0;
    world.schedulerActor->getLimit = 3;
    world.CreateAdapter(InMemory());
    Initialize(world);
    // One handler for each direction, although the start has only gone through a single enable.
    EXPECT_EQ(world.schedulerActor->PutHandlerCount(), 1u);
    EXPECT_EQ(world.schedulerActor->GetHandlerCount(), 1u);
    // Handed over at registration, after the enable's exclusive section: a limit of 0 holds.
    EXPECT_EQ(world.Call(&CacheControl::GetCachePerformance).backendWritesLimit, 0u);
    // Arrives at the cache multiplied by ten: a limit of 2 becomes 20 backend writes, and 0 stays
    // 0.
    world.SetPutLimit(2);
    EXPECT_EQ(world.Call(&CacheControl::GetCachePerformance).backendWritesLimit, 20u);

    world.Call(&CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    // The disable withdraws both handlers, so a closed cache gets no more limits.
    EXPECT_EQ(world.schedulerActor->PutHandlerCount(), 0u);
    EXPECT_EQ(world.schedulerActor->GetHandlerCount(), 0u);

    // Without a running scheduler nothing is registered, and nothing fails.
    world.system.StopActor(world.scheduler, 10);
    // The adapter still holds its reference to the scheduler, but the actor behind it has ended.
    // The next test covers an adapter that was given no scheduler.
    world.system.RunUntilIdle();
    EXPECT_NO_THROW(world.Call(&CacheControl::EnableCache, CacheResetPolicy::Keep));
    EXPECT_TRUE(IsServing(world));
    EXPECT_NO_THROW(world.Call(&CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush));
}

TEST(CacheAdapterLifecycle, WithoutASchedulerTheCacheStillEnables)
{
    PageFileWorld world;
    CacheAdapterOptions options = InMemory();
    // The adapter gets no scheduler, yet the world's scheduler object exists and can be asked
    // below whether somebody registered.
    options.withScheduler = false;
    world.CreateAdapter(options);
    Initialize(world);
    EXPECT_TRUE(IsServing(world));
    EXPECT_EQ(world.schedulerActor->PutHandlerCount(), 0u);
}

// ---- initialisation -----------------------------------------------------------------------------

TEST(CacheAdapterLifecycle, InitializeRegistersWithTheStoreBelowAndTheStopWithdraws)
{
    PageFileWorld world;
    world.CreateAdapter(PageFile());
    // Creating the actor is not enough: the store below learns of it in Initialize. The store
    // holds it weakly, so the link does not keep the actor alive.
    EXPECT_TRUE(world.recording->injected.expired());
    Initialize(world);
    EXPECT_EQ(world.recording->injected.lock(), world.adapter);
    EXPECT_TRUE(IsServing(world));
    // Without a location setting the cache lies in "client/cache" under the world's folder.
    EXPECT_TRUE(fs::exists(world.Folder() / "client" / "cache" / "store"));

    // An explicit stop, to look at the links afterwards. The destructor's own stop then finds
    // nothing left to do.
    Stop(world);
    EXPECT_TRUE(world.recording->injected.expired());
    EXPECT_EQ(world.schedulerActor->PutHandlerCount(), 0u);
}

TEST(CacheAdapterLifecycle, InitializeChecksTheLocation)
{
    struct Case
    {
        const char* name;
        // Relative to the world's folder; "" for the default location.
        std::string location;
        // Whether the folder named by `location` exists before the start, like a drive that is
        // plugged in.
        bool createLocation;
        bool createCacheDir;
        // Demands that the cache directory is already there, so that an empty mount point is not
        // taken for the drive.
        bool requireCacheDir;
        // "" when Initialize succeeds, else the start of the error's message.
        std::string error;
    };
    // The first row asks for the cache directory although there is none, and still succeeds: the
    // demand applies to a location chosen by the user and not to the default one.
    const std::vector<Case> cases{
        {"default location", "", false, false, true, ""},
        {"existing location", "drive", true, false, false, ""},
        {"missing location", "gone", false, false, false, "The cache location "},
        {"required cache dir missing", "drive", true, false, true,
         "Missing cache dir at location: "},
        {"required cache dir present", "drive", true, true, true, ""},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        PageFileWorld world;
        // An empty location must stay empty. Joined with the folder it would become an explicit
        // location and no longer the default.
        const std::string location =
            test.location.empty() ? "" : (world.Folder() / test.location).string();
        if (test.createLocation)
        {
            fs::create_directories(location);
        }
        if (test.createCacheDir)
        {
            fs::create_directories(fs::path(location) / "client" / "cache");
        }
        world.SetSetting("Location", location);
        // Location asked for and location in use are the same, so a start has no move to make and
        // just the checks are tested.
        world.SetSetting("LocationEffective", location);
        world.CreateAdapter(PageFile(CacheResetPolicy::Keep, test.requireCacheDir));
        try
        {
            Initialize(world);
            // Reaching this line in a case that expects an error fails here.
            EXPECT_EQ(test.error, "");
            EXPECT_TRUE(IsServing(world));
        }
        catch (const FilespaceStartupException& error)
        {
            const std::string message = MessageOf(error);
            // rfind with position 0 tests whether the message starts with the expected text. An
            // empty expectation would match any message, so the next line rules out an error where
            // success was expected.
            EXPECT_EQ(message.rfind(test.error, 0), 0u) << message;
            EXPECT_FALSE(test.error.empty()) << message;
            // The actor outlives a refused start and still answers, without a cache.
            EXPECT_FALSE(IsServing(world));
            // Nothing was made at the location.
            EXPECT_FALSE(fs::exists(fs::path(location) / "client" / "cache" / "store"));
        }
    }
}

TEST(CacheAdapterLifecycle, AMissingLocationNamesItselfAndTheMissingCacheDirIsLogged)
{
    PageFileWorld world;
    const std::string location = (world.Folder() / "gone").string();
    world.SetSetting("Location", location);
    world.SetSetting("LocationEffective", location);
    world.CreateAdapter(PageFile());
    try
    {
        Initialize(world);
        ADD_FAILURE() << "a missing location was used";
    }
    catch (const CacheLocationUnreachableException& error)
    {
        // The whole message is compared, as it tells the user which path is missing and what to
        // do.
        EXPECT_EQ(MessageOf(error),
                  "The cache location " + location +
                      " does not exist or has no write permissions. If you are using an external "
                      "drive for your Zelto cache, make sure it is connected and try again.");
    }

    // A second world where the location exists but holds no "client/cache", so the first check
    // passes and the one for the directory refuses.
    PageFileWorld required;
    const std::string drive = (required.Folder() / "drive").string();
    fs::create_directories(drive);
    required.SetSetting("Location", drive);
    required.SetSetting("LocationEffective", drive);
    required.CreateAdapter(PageFile(CacheResetPolicy::Keep, true));
    LogCapture capture;
    const std::string expected =
        "Missing cache dir at location: " + (fs::path(drive) / "client" / "cache").string();
    try
    {
        Initialize(required);
        ADD_FAILURE() << "a missing cache directory was accepted";
    }
    catch (const CacheDirMissingException& error)
    {
        EXPECT_EQ(MessageOf(error), expected);
    }
    // The same text goes to the log as a warning, besides being thrown.
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, expected));
}

TEST(CacheAdapterLifecycle, AReadOnlyLocationIsRefused)
{
    // Permission bits do not stop root, so the location is a read-only mount, made in a child
    // with a mount namespace of its own.
    const fs::path folder = fs::temp_directory_path() / fs::unique_path("cache-ro-%%%%-%%%%");
    // Made before the child starts, because it serves as the mount point there.
    fs::create_directories(folder / "drive");
    KilledChild child([&](int reportFd) {
        // One letter tells the parent how far the child came: 'm' no mount, 'i' the start
        // succeeded, 'r' refused with the expected log line, 'w' refused without it, 'e' some
        // other error.
        char outcome = 'm';
        // The order matters: first a mount namespace of its own, then private propagation so that
        // mounts stay inside it, and only then the read-only tmpfs over "drive".
        if (unshare(CLONE_NEWNS) == 0 &&
            mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("tmpfs", (folder / "drive").c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0)
        {
            LogCapture capture;
            PageFileWorld world;
            const std::string location = (folder / "drive").string();
            world.SetSetting("Location", location);
            world.SetSetting("LocationEffective", location);
            world.CreateAdapter(PageFile());
            try
            {
                Initialize(world);
                outcome = 'i';
            }
            catch (const CacheLocationUnreachableException&)
            {
                outcome = capture.Contains(LogLevel::Warning,
                                           "The user specified cache location is not writable.")
                              ? 'r'
                              : 'w';
            }
            catch (...)
            {
                outcome = 'e';
            }
        }
        // One byte is the whole report. The _exit after it ends the child without running the test
        // runner's exit handlers or returning into its copy of the tests.
        [[maybe_unused]] const auto written = ::write(reportFd, &outcome, 1);
        ::_exit(0);
    });
    char outcome = 0;
    ASSERT_TRUE(child.Read(outcome));
    // The tmpfs was mounted in the child's namespace only, so the parent sees and deletes ordinary
    // folders. This comes before the skip so that a skipped run cleans up as well.
    fs::remove_all(folder);
    if (outcome == 'm')
    {
        GTEST_SKIP() << "no private mount namespace here";
    }
    EXPECT_EQ(outcome, 'r');
}

TEST(CacheAdapterLifecycle, ResetPolicies)
{
    // Policy 2: a lost location raises nothing, and both local location settings go.
    {
        // "unplugged" is not created. With the Keep policy the same settings make Initialize
        // throw, as InitializeChecksTheLocation shows.
        PageFileWorld world;
        const std::string location = (world.Folder() / "unplugged").string();
        world.SetSetting("Location", location);
        world.SetSetting("LocationEffective", location);
        world.CreateAdapter(PageFile(CacheResetPolicy::ResetLocation));
        EXPECT_NO_THROW(Initialize(world));
        EXPECT_EQ(LocalSetting(world, "Location"), "<none>");
        EXPECT_EQ(LocalSetting(world, "LocationEffective"), "<none>");
        EXPECT_TRUE(IsServing(world));
    }
    // Policy 2 with a usable effective location: the location asked for is the default again,
    // so the cache moves there.
    {
        PageFileWorld world;
        const std::string location = (world.Folder() / "drive").string();
        // Unlike above the folder exists, so the effective location can be used when the reset
        // removes the wish for it.
        fs::create_directories(location);
        world.SetSetting("Location", location);
        world.SetSetting("LocationEffective", location);
        world.CreateAdapter(PageFile(CacheResetPolicy::ResetLocation));
        Initialize(world);
        EXPECT_EQ(LocalSetting(world, "Location"), "<none>");
        // Here the setting exists with an empty value, which stands for the default location. In
        // the block above it was gone altogether.
        EXPECT_EQ(LocalSetting(world, "LocationEffective"), "");
        EXPECT_TRUE(fs::exists(world.Folder() / "client" / "cache" / "store"));
        EXPECT_FALSE(fs::exists(fs::path(location) / "client" / "cache"));
    }
    // Policy 1 starts over with a new cache; policy 0 keeps it.
    PageFileWorld world;
    world.CreateAdapter(PageFile());
    Initialize(world);
    // The id tells whether a later start opened the same cache or made a new one.
    const std::string id = Await(world, &CacheControl::GetCacheInfo).cacheId;
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(LocalSetting(world, "Id"), id);
    // Only the id is carried over, so that the next start meets both the cache folder and the id
    // that belongs to it.
    Restart(world, {"Id"});

    world.CreateAdapter(PageFile());
    Initialize(world);
    EXPECT_EQ(Await(world, &CacheControl::GetCacheInfo).cacheId, id);
    Restart(world, {"Id"});

    LogCapture capture;
    world.CreateAdapter(PageFile(CacheResetPolicy::ResetCache));
    Initialize(world);
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Resetting Filespace Cache on start."));
    const std::string fresh = Await(world, &CacheControl::GetCacheInfo).cacheId;
    // A new id shows that the cache was replaced, and the configuration must hold the new one for
    // the next start to find it.
    EXPECT_NE(fresh, id);
    EXPECT_EQ(LocalSetting(world, "Id"), fresh);
}

TEST(CacheAdapterLifecycle, ACacheThatCannotBeOpenedNorRecycledLeavesTheActorForwarding)
{
    PageFileWorld world;
    world.CreateAdapter(PageFile());
    Initialize(world);
    // Stops the actor first, so the page file is closed before the test overwrites it. The id
    // stays configured, so the next start expects to find its cache.
    Restart(world, {"Id"});
    // A page file that is none.
    const fs::path store = world.Folder() / "client" / "cache" / "store";
    ASSERT_TRUE(fs::exists(store));
    WriteFile(store, std::string(64, 'x'));

    LogCapture capture;
    world.CreateAdapter(PageFile());
    // In contrast to an unreachable location, a damaged cache does not stop the client from
    // starting. The actor goes on without a cache and reports the trouble in the log and to the
    // fatal error handler.
    EXPECT_NO_THROW(Initialize(world));
    EXPECT_FALSE(IsServing(world));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Warning, "Cache could not be recovered! Trying to recycle..."));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to enable the cache."));
    EXPECT_TRUE(capture.Contains(LogLevel::Fatal, "Cache could not be recovered, nor recycled!"));
    ASSERT_FALSE(world.fatalErrors->empty());
    EXPECT_EQ(world.fatalErrors->front(), "Cache could not be recovered and needs to be recycled.");

    // Reads and writes go to the store below.
    world.AddFile(File);
    // Forgets the calls made during the start, so that the two entries checked below are the put
    // and the get.
    world.recording->calls.clear();
    auto put = CacheAdapterWorld::MakePut(File, {{0, "through"}});
    Await(world, &BlockStore::BlockStoreBase::Put, &put);
    auto get = CacheAdapterWorld::MakeGet(File, 0, 1);
    EXPECT_EQ(Await(world, &BlockStore::BlockStoreBase::Get, &get).size(), 1u);
    // An assertion, because the next lines index into the list.
    ASSERT_EQ(world.recording->calls.size(), 2u);
    EXPECT_EQ(world.recording->calls[0].operation, "Put");
    EXPECT_EQ(world.recording->calls[1].operation, "Get");
}

TEST(CacheAdapterLifecycle, TheInMemoryCacheNeedsNoFolder)
{
    PageFileWorld world;
    world.CreateAdapter(InMemory());
    Initialize(world);
    EXPECT_TRUE(IsServing(world));
    // Not even the "client" folder was made.
    EXPECT_TRUE(fs::is_empty(world.Folder()));
    world.AddFile(File);
    auto put = CacheAdapterWorld::MakePut(File, {{0, "kept"}});
    world.Call(&BlockStore::BlockStoreBase::Put, &put);
    auto get = CacheAdapterWorld::MakeGet(File, 0, 1);
    EXPECT_EQ(world.Call(&BlockStore::BlockStoreBase::Get, &get).size(), 1u);
    // Served from memory: nothing went below.
    EXPECT_TRUE(world.recording->calls.empty());
}

// ---- relocation ---------------------------------------------------------------------------------

// A world whose cache serves at "<folder>/a"; the test then asks for another location and
// re-enables the cache, which moves it when it can.
struct RelocationWorld
{
    // Both locations exist from the start, but only "a" gets a cache. The two settings agree at
    // first, so Initialize opens it there without a move.
    RelocationWorld()
    {
        fs::create_directories(OldLocation());
        fs::create_directories(NewLocation());
        world.SetSetting("Location", OldLocation());
        world.SetSetting("LocationEffective", OldLocation());
        // Written data stays dirty for the test's whole life.
        world.SetSetting("UploadDelay", "4294967295");
        world.CreateAdapter(PageFile());
        Initialize(world);
    }

    std::string OldLocation() const { return (world.Folder() / "a").string(); }
    std::string NewLocation() const { return (world.Folder() / "b").string(); }
    // The location is the folder the user names; the cache keeps to "client/cache" beneath it.
    // Moves create and delete this inner folder, not the location.
    fs::path OldCacheDir() const { return fs::path(OldLocation()) / "client" / "cache"; }
    fs::path NewCacheDir() const { return fs::path(NewLocation()) / "client" / "cache"; }

    // Changing the setting alone moves nothing. The move belongs to the enable, when the cache is
    // closed, so the cache is taken down and up again. "LocationEffective" is left to the actor,
    // which updates it only when the move succeeds.
    void MoveTo(const std::string& location)
    {
        world.SetSetting("Location", location);
        Await(world, &CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
        Await(world, &CacheControl::EnableCache, CacheResetPolicy::Keep);
    }

    PageFileWorld world;
};

TEST(CacheAdapterLifecycle, RelocationMovesAnEmptyCacheAndRemovesTheOldOne)
{
    RelocationWorld relocation;
    LogCapture capture;
    relocation.MoveTo(relocation.NewLocation());
    // The move is announced in the log, which tells it from a plain reopening at the old place.
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Performing cache relocation"));
    EXPECT_TRUE(IsServing(relocation.world));
    EXPECT_TRUE(fs::exists(relocation.NewCacheDir() / "store"));
    EXPECT_FALSE(fs::exists(relocation.OldCacheDir()));
    EXPECT_EQ(LocalSetting(relocation.world, "LocationEffective"), relocation.NewLocation());
    // Both settings agree again, so the status entry is gone.
    EXPECT_EQ(LocationStatus(relocation.world), "");
}

TEST(CacheAdapterLifecycle, RelocationWithDirtyDataStays)
{
    RelocationWorld relocation;
    CacheAdapterWorld& world = relocation.world;
    world.AddFile(File);
    auto put = CacheAdapterWorld::MakePut(File, {{0, "dirty"}});
    // The block stays in the cache as its only copy: the upload delay is far longer than the test,
    // and MoveTo disables without a flush.
    Await(world, &BlockStore::BlockStoreBase::Put, &put);

    relocation.MoveTo(relocation.NewLocation());
    EXPECT_TRUE(IsServing(world));
    EXPECT_EQ(LocationStatus(world),
              "Cache.Location.DirtyData: Cannot change cache location with dirty data.");
    EXPECT_TRUE(fs::exists(relocation.OldCacheDir() / "store"));
    // The refusal comes before anything is made at the new location.
    EXPECT_FALSE(fs::exists(relocation.NewCacheDir()));
    EXPECT_EQ(LocalSetting(world, "LocationEffective"), relocation.OldLocation());
    // The data is still served from the cache at the old place.
    auto get = CacheAdapterWorld::MakeGet(File, 0, 1);
    EXPECT_EQ(Await(world, &BlockStore::BlockStoreBase::Get, &get).size(), 1u);
    // Covers the whole test, as the list was not cleared: neither the disable nor the refused move
    // uploaded the block, and the read did not miss.
    EXPECT_TRUE(world.recording->calls.empty());
}

TEST(CacheAdapterLifecycle, RelocationToTheDirectoryInUseOnlyRecordsIt)
{
    PageFileWorld world;
    world.CreateAdapter(PageFile());
    Initialize(world);
    const fs::path cacheDir = world.Folder() / "client" / "cache";
    ASSERT_TRUE(fs::exists(cacheDir / "store"));

    // The world's folder is where the default location puts the cache as well.
    LogCapture capture;
    // The setting changes from the default to an explicit path, yet both lead to the same
    // "client/cache". Treated as a real move, clearing the target would delete the cache in use.
    world.SetSetting("Location", world.Folder().string());
    Await(world, &CacheControl::DisableCache, CacheControl::FlushPolicy::NoFlush);
    Await(world, &CacheControl::EnableCache, CacheResetPolicy::Keep);
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Setting the default cache location explicitly"));
    EXPECT_EQ(LocalSetting(world, "LocationEffective"), world.Folder().string());
    // The page file is still there: neither cleaned up as a leftover at the target nor removed as
    // the old cache.
    EXPECT_TRUE(fs::exists(cacheDir / "store"));
    EXPECT_TRUE(IsServing(world));
}

TEST(CacheAdapterLifecycle, RelocationRemovesOnlyACacheAtTheTarget)
{
    struct Case
    {
        const char* name;
        // Makes what lies at the new cache directory; returns a file that must survive.
        std::function<fs::path(const fs::path& target, const fs::path& folder)> occupy;
        // Whether the target may be cleared and used. If not, the cache stays at the old location
        // and the survivor must be unchanged.
        bool moves;
    };
    // The target may be cleared when it is empty or holds nothing but a cache's own "store" and
    // "meta". One foreign file, a plain file in its place or a symbolic link makes the actor
    // refuse.
    const std::vector<Case> cases{
        {"an old cache",
         [](const fs::path& target, const fs::path&) {
             WriteFile(target / "store", "old pages");
             WriteFile(target / "meta" / "data.mdb", "old records");
             return fs::path();
         },
         true},
        {"an empty folder",
         [](const fs::path& target, const fs::path&) {
             fs::create_directories(target);
             return fs::path();
         },
         true},
        {"a stray file beside a cache",
         [](const fs::path& target, const fs::path&) {
             // The page file alone would be deleted; the file beside it must protect the whole
             // folder.
             WriteFile(target / "store", "old pages");
             WriteFile(target / "thesis.tex", "years of work");
             return target / "thesis.tex";
         },
         false},
        {"a file in place of the folder",
         [](const fs::path& target, const fs::path&) {
             WriteFile(target, "a file named cache");
             return target;
         },
         false},
        {"a link to a folder that looks like a cache",
         [](const fs::path& target, const fs::path& folder) {
             // Seen through the link, the folder holds just a "store" and would pass as a cache.
             // Clearing it would delete files outside the new location.
             WriteFile(folder / "elsewhere" / "store", "someone else's");
             fs::create_directories(target.parent_path());
             fs::create_directory_symlink(folder / "elsewhere", target);
             return folder / "elsewhere" / "store";
         },
         false},
        {"a meta folder that is a link",
         [](const fs::path& target, const fs::path& folder) {
             // The target is a real folder and "meta" has an expected name, but deleting through
             // the link would reach the files in "precious".
             WriteFile(folder / "precious" / "data.mdb", "not a cache's");
             fs::create_directories(target);
             fs::create_directory_symlink(folder / "precious", target / "meta");
             return folder / "precious" / "data.mdb";
         },
         false},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // A new world for each case, because a successful move changes the locations and removes
        // the old cache.
        RelocationWorld relocation;
        const fs::path survivor = test.occupy(relocation.NewCacheDir(), relocation.world.Folder());
        // Cases without a survivor return an empty path; they are the ones that move, and `before`
        // is not used for them.
        const std::string before = survivor.empty() ? "" : ReadFile(survivor);
        LogCapture capture;
        relocation.MoveTo(relocation.NewLocation());
        EXPECT_TRUE(IsServing(relocation.world));
        if (test.moves)
        {
            // The empty folder is reported as cleaned up as well, with the same line.
            EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Cleaned up old cache from \"" +
                                                               relocation.NewCacheDir().string() +
                                                               "\" ."));
            EXPECT_EQ(LocalSetting(relocation.world, "LocationEffective"),
                      relocation.NewLocation());
            EXPECT_FALSE(fs::exists(relocation.OldCacheDir()));
            EXPECT_EQ(ReadFile(relocation.NewCacheDir() / "store").empty(), false);
            EXPECT_EQ(LocationStatus(relocation.world), "");
            continue;
        }
        // `survivor` names the real file and not the link to it, so the comparison shows whether
        // something was deleted through the link.
        EXPECT_EQ(ReadFile(survivor), before);
        EXPECT_EQ(LocalSetting(relocation.world, "LocationEffective"), relocation.OldLocation());
        EXPECT_TRUE(fs::exists(relocation.OldCacheDir() / "store"));
        // All refusals end in the same text, "Directory not empty", even where the target is a
        // file or a link.
        EXPECT_EQ(LocationStatus(relocation.world),
                  "Cache.Location.Occupied: Unable to clean up and use the new cache "
                  "location.\nProblem deleting folder " +
                      relocation.NewCacheDir().string() + "\nSystem error: Directory not empty");
        EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Problem deleting folder"));
    }
}

TEST(CacheAdapterLifecycle, RelocationToAnUnusableLocationStays)
{
    RelocationWorld relocation;
    // A path that is not created. On a start this would throw; on a later enable the cache reopens
    // at the old place and the problem becomes a status.
    const std::string missing = (relocation.world.Folder() / "nowhere").string();
    relocation.MoveTo(missing);
    EXPECT_TRUE(IsServing(relocation.world));
    EXPECT_EQ(LocationStatus(relocation.world),
              "Cache.Location.NotFound: The user specified cache location " + missing +
                  " does not exist. Specify an existing location and try again.");
    EXPECT_TRUE(fs::exists(relocation.OldCacheDir() / "store"));
    // A new location clears the status until the next check.
    relocation.world.SetSetting("Location", relocation.NewLocation());
    // The move to the new location is still outstanding, so the entry remains, with an empty
    // identifier and message.
    EXPECT_EQ(LocationStatus(relocation.world), ": ");
}

TEST(CacheAdapterLifecycle, PendingMovesCompareLocationsExactly)
{
    struct Case
    {
        std::string location;
        std::string effective;
        bool pending;
    };
    // Trailing and doubled slashes, "." and ".." make no difference. Upper and lower case do, and
    // so does an explicit path against the default, so "/data/Cache" against "/data/cache" is a
    // pending move.
    const std::vector<Case> cases{
        {"", "", false},
        {"/data/cache", "/data/cache/", false},
        {"/data//cache", "/data/./cache", false},
        {"/data/x/../cache", "/data/cache", false},
        {"/data/Cache", "/data/cache", true},
        {"/data/cache", "", true},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.location + " | " + test.effective);
        PageFileWorld world;
        world.SetSetting("Location", test.location);
        world.SetSetting("LocationEffective", test.effective);
        // The actor is not initialised: the status is there as soon as it exists, and the paths in
        // the table do not need to exist.
        world.CreateAdapter(InMemory());
        EXPECT_EQ(!LocationStatus(world).empty(), test.pending);
    }
}

} // namespace CacheAdapterLifecycleTestLocal

// ---- upgrade ------------------------------------------------------------------------------------

namespace CacheAdapterLifecycleTestLocal {

// Lets a test reach the callback the cache calls while it upgrades an old cache.
class UpgradeRequest
{
public:
    virtual ~UpgradeRequest() = default;
    // `sizeBytes` is the size of the old cache in bytes, whereas the "Size" setting counts in MiB.
    virtual void Upgrade(CacheVersion version, std::uint64_t sizeBytes) = 0;
};

// The real adapter with one more interface that can be called by message, so that the test reaches
// the upgrade callback on the actor itself and without an old cache on disk.
class UpgradingAdapter : public CallableActor<BlockStore::CacheAdapter, UpgradeRequest>
{
public:
    using CallableActor::CallableActor;

    void Upgrade(CacheVersion version, std::uint64_t sizeBytes) override
    {
        UpgradeCacheSize(version, sizeBytes);
    }
};

TEST(CacheAdapterLifecycle, AnUpgradedCacheKeepsItsSizeAsTheLocalSetting)
{
    PageFileWorld world;
    PathPair folders;
    // The trailing slash makes Poco::Path take the last part as a folder; without it that part
    // would be read as a file name.
    folders.SetBase(Poco::Path(world.Folder().string() + "/"));
    folders.AddDirectory("client");
    // Built by hand, since the world's CreateAdapter is not used for the derived adapter class.
    auto factory =
        std::make_unique<BlockStore::CacheFactory>(folders, KeyStoreFatalErrorHandler(), "");
    // Stored in `world.adapter`, so that world.Call reaches this actor and the destructor stops it
    // like any other.
    world.adapter =
        world.system.CreateActorOf(world.system.GetDefaultDispatcher(), "DataCache", [&] {
            // The factory is moved out of the enclosing scope, so this creator can run only once.
            return std::make_unique<UpgradingAdapter>(
                world.below.logStore, world.scheduler, world.configManager,
                std::vector<Config::Setting>(), std::move(factory), CacheResetPolicy::Keep, false);
        });
    // No Initialize follows: the callback needs the configuration manager but no open cache.
    world.system.RunUntilIdle();
    constexpr std::uint64_t mebibyte = 1048576;

    // The size the definition gives by default is not stored again.
    world.Call(&UpgradeRequest::Upgrade, CacheVersion(1), std::uint64_t{25600} * mebibyte);
    // 25600 MiB equals the default, so the call leaves the local value at the 4 that the world
    // started with.
    EXPECT_EQ(LocalSetting(world, "Size"), "4");

    LogCapture capture;
    // Rounded up to whole MiB so that the old cache still fits: 10 MiB and one byte, 10485761
    // bytes, become 11.
    world.Call(&UpgradeRequest::Upgrade, CacheVersion(1), 10 * mebibyte + 1);
    EXPECT_EQ(LocalSetting(world, "Size"), "11");
    EXPECT_TRUE(capture.Contains(LogLevel::Notice,
                                 "When upgrading, the size of the cache with version 1 (10485761B) "
                                 "will be configured as local DataCache.Size setting ."));

    // A size beyond 32 bits of MiB is refused and stores nothing.
    EXPECT_THROW(
        world.Call(&UpgradeRequest::Upgrade, CacheVersion(0), (std::uint64_t{1} << 32) * mebibyte),
        boost::numeric::positive_overflow);
    // 2^32 MiB is one more than 32 bits can hold. The byte count, 2^52, still fits into 64 bits,
    // so the overflow arises in the conversion to MiB and not in the test's own product. The value
    // stored before is kept.
    EXPECT_EQ(LocalSetting(world, "Size"), "11");
}

} // namespace CacheAdapterLifecycleTestLocal
