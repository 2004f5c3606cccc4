#include "Actors/ActorStoppedException.h"
#include "Common/Log/Logger.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Client/FsReadOnlyTestSupport.h"
#include "Support/FileSystem/RecordingBlockStores.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace FsAccessModeTestLocal {

using Calls = std::vector<std::string>;
using FsActorTest::FsActorWorld;
using FsActorTest::FsActorWorldOptions;
using FsReadOnlyTest::InsideAs;
using FsReadOnlyTest::ReadOnlyActor;
using FsReadOnlyTest::ReadWriteActor;
using Mode = FileSystemAccessMode;

constexpr const char* LoggerName = "FsAccessModeTest";

// A helper over recording callbacks: each writes its name to `calls` and throws when listed in
// `failing`; terminations go to `terminations`.
class HelperRig
{
public:
    explicit HelperRig(Mode mode)
        : helper(mode, MakeInterface())
    {
        helper.SetTerminationStep(
            [this](const std::string& reason) { terminations.push_back(reason); });
    }

    // The info lines written through the rig's logger since the capture began.
    Calls InfoLines() const
    {
        Calls lines;
        for (const LogCapture::Record& record : capture.GetRecords())
        {
            if (record.level == LogLevel::Info)
            {
                lines.push_back(record.text);
            }
        }
        return lines;
    }

    FileSystemAccessModeHelper::Interface MakeInterface()
    {
        FileSystemAccessModeHelper::Interface interface;
        interface.enableBackendWrites = [this] { Call("enable"); };
        interface.disableBackendWrites = [this] { Call("disable"); };
        interface.synchronizeMetadata = [this] { Call("synchronize"); };
        interface.logger = &logger;
        return interface;
    }

    Calls calls;
    Calls failing;
    Calls terminations;
    Logger logger{LoggerName};
    LogCapture capture{LoggerName};
    FileSystemAccessModeHelper helper;

private:
    void Call(const std::string& name)
    {
        calls.push_back(name);
        if (std::find(failing.begin(), failing.end(), name) != failing.end())
        {
            throw std::runtime_error(name + " failed");
        }
    }
};

TEST(FsAccessModeHelperTest, ChangeRequestsByModeInForceAndRequestedMode)
{
    struct Case
    {
        Mode initial;
        Mode requested;
        Calls calls;
        Calls lines;
        Calls terminations;
    };
    const std::string toReadOnly = "FileSystemAccessMode change: ReadOnly";
    const std::string toReadWrite = "FileSystemAccessMode change: ReadWrite";
    const std::vector<Case> cases = {
        {Mode::ReadWrite,
         Mode::ReadOnly,
         {"disable", "synchronize"},
         {"Request for " + toReadOnly, "Disabled backend writes; metadata synchronized"},
         {toReadOnly}},
        {Mode::ReadOnly,
         Mode::ReadWrite,
         {"enable"},
         {"Request for " + toReadWrite, "Enabled backend writes"},
         {toReadWrite}},
        {Mode::ReadWrite, Mode::ReadWrite, {}, {}, {}},
        {Mode::ReadOnly, Mode::ReadOnly, {}, {}, {}},
        {Mode::ForceReadOnly,
         Mode::ReadWrite,
         {},
         {"Ignoring access mode change to ReadWrite (ForceReadOnly mode)"},
         {}},
        {Mode::ForceReadOnly,
         Mode::ReadOnly,
         {},
         {"Ignoring access mode change to ReadOnly (ForceReadOnly mode)"},
         {}},
        {Mode::ForceReadWrite,
         Mode::ReadOnly,
         {},
         {"Ignoring access mode change to ReadOnly (ForceReadWrite mode)"},
         {}},
        {Mode::ForceReadWrite,
         Mode::ReadWrite,
         {},
         {"Ignoring access mode change to ReadWrite (ForceReadWrite mode)"},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.initial) * 10 + static_cast<int>(c.requested));
        HelperRig rig(c.initial);
        rig.helper.OnAccessModeChange(c.requested);
        EXPECT_EQ(rig.calls, c.calls);
        EXPECT_EQ(rig.InfoLines(), c.lines);
        EXPECT_EQ(rig.terminations, c.terminations);
    }
}

TEST(FsAccessModeHelperTest, TheModeInForceNeverChangesSoAnotherRequestAppliesAgain)
{
    HelperRig rig(Mode::ReadWrite);
    rig.helper.OnAccessModeChange(Mode::ReadOnly);
    EXPECT_EQ(rig.helper.GetFileSystemAccessMode(), Mode::ReadWrite);
    rig.helper.OnAccessModeChange(Mode::ReadOnly);
    EXPECT_EQ(rig.calls, (Calls{"disable", "synchronize", "disable", "synchronize"}));
    // Whether the second request ends anything is the termination step's once-flag.
    EXPECT_EQ(rig.terminations.size(), 2u);
}

TEST(FsAccessModeHelperTest, AFailingCallbackEndsTheChangeWithoutTermination)
{
    struct Case
    {
        Mode initial;
        Mode requested;
        std::string failing;
        Calls calls;
    };
    for (const Case& c :
         {Case{Mode::ReadOnly, Mode::ReadWrite, "enable", {"enable"}},
          Case{Mode::ReadWrite, Mode::ReadOnly, "disable", {"disable"}},
          Case{Mode::ReadWrite, Mode::ReadOnly, "synchronize", {"disable", "synchronize"}}})
    {
        SCOPED_TRACE(c.failing);
        HelperRig rig(c.initial);
        rig.failing = {c.failing};
        EXPECT_EQ(
            ThrownMessage<std::runtime_error>([&] { rig.helper.OnAccessModeChange(c.requested); }),
            c.failing + " failed");
        EXPECT_EQ(rig.calls, c.calls);
        EXPECT_TRUE(rig.terminations.empty());
        // Only the request line: no success line after a failure.
        EXPECT_EQ(rig.InfoLines().size(), 1u);
    }
}

TEST(FsAccessModeHelperTest, NoLinesBelowTheInfoLevelButTheChangeStillApplies)
{
    HelperRig rig(Mode::ReadOnly);
    SetLogLevel(LoggerName, static_cast<int>(LogLevel::Notice));
    rig.helper.OnAccessModeChange(Mode::ReadWrite);
    EXPECT_TRUE(rig.capture.GetRecords().empty());
    EXPECT_EQ(rig.calls, Calls{"enable"});
    EXPECT_EQ(rig.terminations.size(), 1u);
}

TEST(FsAccessModeHelperTest, AnIncompleteInterfaceIsRefused)
{
    Logger logger(LoggerName);
    const auto complete = [&] {
        FileSystemAccessModeHelper::Interface interface;
        interface.enableBackendWrites = [] {};
        interface.disableBackendWrites = [] {};
        interface.synchronizeMetadata = [] {};
        interface.logger = &logger;
        return interface;
    };
    EXPECT_NO_THROW(FileSystemAccessModeHelper(Mode::ReadWrite, complete()));
    using Interface = FileSystemAccessModeHelper::Interface;
    const std::vector<std::function<void(Interface&)>> removals = {
        [](Interface& i) { i.enableBackendWrites = nullptr; },
        [](Interface& i) { i.disableBackendWrites = nullptr; },
        [](Interface& i) { i.synchronizeMetadata = nullptr; },
        [](Interface& i) { i.logger = nullptr; },
    };
    for (std::size_t index = 0; index < removals.size(); ++index)
    {
        SCOPED_TRACE(index);
        Interface interface = complete();
        removals[index](interface);
        EXPECT_EQ(ThrownMessage<InvalidStateException>(
                      [&] { FileSystemAccessModeHelper(Mode::ReadWrite, interface); }),
                  "The current state is not valid for this operation.");
    }
}

TEST(FsAccessModeHelperTest, EffectiveModeOfEachStoredMode)
{
    const std::vector<std::pair<std::uint32_t, Mode>> cases = {
        {0, Mode::ReadWrite}, {1, Mode::ReadOnly}, {2, Mode::ReadWrite}, {3, Mode::ReadOnly}};
    for (const auto& [stored, effective] : cases)
    {
        HelperRig rig(static_cast<Mode>(stored));
        EXPECT_EQ(rig.helper.GetFileSystemAccessMode(), effective) << stored;
    }
    HelperRig unknown(static_cast<Mode>(4));
    EXPECT_EQ(
        ThrownMessage<InvalidStateException>([&] { unknown.helper.GetFileSystemAccessMode(); }),
        "Unknown FileSystemAccessMode");
}

// ----- Through the file-system actor -----

Config::Setting ModeSetting(std::uint32_t value)
{
    return Config::Setting("FileSystem.FileSystemAccessMode", value);
}

// A world with a recording "DataCache" and, unless left out, a recording synchroniser, both on
// the world's log; the actor is the read-only one for modes 1 and 3.
class AccessModeWorld
{
public:
    // `recordTerminations` false keeps the actor's own termination step, which ends the process.
    explicit AccessModeWorld(std::uint32_t mode, bool withSynchronizer = true,
                             bool withDataCache = true, bool recordTerminations = true)
        : world(Options(mode))
        , readOnly(mode == 1 || mode == 3)
    {
        if (withDataCache)
        {
            Add<RecordingDataCache>("DataCache");
        }
        if (withSynchronizer)
        {
            world.synchronizer = Add<RecordingMetaStore>("Synchronizer");
        }
        started = readOnly ? world.Start<ReadOnlyActor>() : world.Start<ReadWriteActor>();
        if (recordTerminations)
        {
            Inside([this](auto& actor) { actor.RecordTerminations(&terminations); });
        }
        callsAtStart = world.log->Calls();
        world.log->entries.clear();
    }

    // Hands the setting's new value to the actor's configuration step, inside a call at
    // priority 3.
    void Change(std::uint32_t value)
    {
        Inside([&](auto& actor) { actor.Reconfigure({ModeSetting(value)}); }, 3);
    }

    template <typename Work>
    void Inside(Work work, MessagePriority priority = 0)
    {
        if (readOnly)
        {
            InsideAs<ReadOnlyActor>(
                world, [&](ReadOnlyActor& actor) { work(actor); }, priority);
        }
        else
        {
            InsideAs<ReadWriteActor>(
                world, [&](ReadWriteActor& actor) { work(actor); }, priority);
        }
    }

    template <typename T>
    ActorRef Add(const std::string& name)
    {
        ActorRef added =
            world.system.CreateActorOf(world.system.GetDefaultDispatcher(), name,
                                       [log = world.log] { return std::make_unique<T>(log); });
        world.system.RunUntilIdle();
        return added;
    }

    FsActorWorld world;
    bool readOnly;
    bool started = false;
    // What the neighbours were asked while the actor was built and started.
    Calls callsAtStart;
    Calls terminations;

private:
    static FsActorWorldOptions Options(std::uint32_t mode)
    {
        FsActorWorldOptions options;
        options.accessMode = mode;
        return options;
    }
};

TEST(FsAccessModeTest, SettingChangesByAccessModeOfTheFilespace)
{
    struct Case
    {
        std::uint32_t mode;
        std::uint32_t requested;
        Mode mounted;
        Calls calls;
        Calls terminations;
        std::string line;
    };
    const std::vector<Case> cases = {
        {0,
         1,
         Mode::ReadWrite,
         {"DataCache.DisableBackendWrites@3", "MetaStore.Synchronize@3"},
         {"FileSystemAccessMode change: ReadOnly"},
         "Disabled backend writes; metadata synchronized"},
        {1,
         0,
         Mode::ReadOnly,
         {"DataCache.EnableBackendWrites@3"},
         {"FileSystemAccessMode change: ReadWrite"},
         "Enabled backend writes"},
        {3,
         0,
         Mode::ReadOnly,
         {},
         {},
         "Ignoring access mode change to ReadWrite (ForceReadOnly mode)"},
        {0, 0, Mode::ReadWrite, {}, {}, ""},
        {1, 1, Mode::ReadOnly, {}, {}, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mode) + " to " + std::to_string(c.requested));
        AccessModeWorld rig(c.mode);
        ASSERT_TRUE(rig.started);
        // The mode the actor is built with is taken as in force: no switch at start.
        for (const std::string& call : rig.callsAtStart)
        {
            EXPECT_EQ(call.rfind("DataCache.", 0), std::string::npos) << call;
            EXPECT_NE(call, "MetaStore.Synchronize");
        }
        EXPECT_EQ(rig.world.Call(&FileSystemControl::GetMountOptions).accessMode, c.mounted);

        LogCapture capture;
        rig.Change(c.requested);
        EXPECT_EQ(rig.world.log->CallsAt(), c.calls);
        EXPECT_EQ(rig.terminations, c.terminations);
        if (c.line.empty())
        {
            EXPECT_TRUE(capture.GetRecords().empty());
        }
        else
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Info, c.line));
        }
        // The actor keeps serving the mode it was built with until the process ends.
        EXPECT_EQ(rig.world.Call(&FileSystemControl::GetMountOptions).accessMode, c.mounted);
        if (rig.readOnly)
        {
            EXPECT_THROW(rig.world.Call(&FileSystem::CreateDir, FileSystem::path("/new")),
                         FileReadOnlyException);
        }
    }
}

TEST(FsAccessModeTest, WithoutASynchronizerTheSwitchToReadOnlyStillCompletes)
{
    AccessModeWorld rig(0, false);
    ASSERT_TRUE(rig.started);
    LogCapture capture;
    rig.Change(1);
    EXPECT_EQ(rig.world.log->CallsAt(), Calls{"DataCache.DisableBackendWrites@3"});
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Disabled backend writes; metadata synchronized"));
    EXPECT_EQ(rig.terminations, Calls{"FileSystemAccessMode change: ReadOnly"});
}

TEST(FsAccessModeTest, AFailedSwitchReachesTheSettingsCallerAndRequestsNoTermination)
{
    {
        // Synchronisation turned off: backend writes are already stopped when it fails.
        AccessModeWorld rig(0);
        rig.world.log->failing.insert("MetaStore.Synchronize");
        LogCapture capture;
        EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { rig.Change(1); }),
                  "MetaStore.Synchronize refused");
        EXPECT_EQ(rig.world.log->CallsAt(),
                  (Calls{"DataCache.DisableBackendWrites@3", "MetaStore.Synchronize@3"}));
        EXPECT_TRUE(rig.terminations.empty());
        EXPECT_FALSE(capture.Contains(LogLevel::Info, "metadata synchronized"));
    }
    {
        // No data cache to switch; one that appears later is found at the next change.
        AccessModeWorld rig(1, true, false);
        EXPECT_THROW(rig.Change(0), ActorStoppedException);
        EXPECT_TRUE(rig.terminations.empty());
        rig.Add<RecordingDataCache>("DataCache");
        rig.Change(0);
        EXPECT_EQ(rig.world.log->CallsAt(), Calls{"DataCache.EnableBackendWrites@3"});
        EXPECT_EQ(rig.terminations, Calls{"FileSystemAccessMode change: ReadWrite"});
    }
}

TEST(FsAccessModeTest, AnAcceptedChangeEndsTheOwnProcessWithSigterm)
{
    // The request is made once per process: the child must start afresh, not as a fork of a
    // process in which an earlier test may have made it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            AccessModeWorld rig(0, true, true, false);
            rig.Change(1);
            // The signal may reach another thread first; it ends the process all the same.
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

TEST(FsAccessModeTest, TheLiveActorOfEachAccessMode)
{
    FsActorWorld world;
    for (const std::uint32_t mode : {0u, 1u, 3u})
    {
        FileSystemContext context = world.Context();
        context.accessMode = mode;
        LogCapture capture;
        const std::unique_ptr<FileSystemActor> actor = MakeLiveFileSystemActor(
            context, world.Params(), ShareAccessList(), Config::SettingList());
        const bool readOnly = dynamic_cast<FileSystemReadOnlyActor*>(actor.get()) != nullptr;
        EXPECT_EQ(readOnly, mode != 0) << mode;
        EXPECT_EQ(capture.Contains(LogLevel::Info, "Instantiating FileSystemReadOnlyActor"),
                  readOnly)
            << mode;
        EXPECT_EQ(actor->GetMountOptions().accessMode, readOnly ? Mode::ReadOnly : Mode::ReadWrite);
    }
    for (const std::uint32_t mode : {2u, 7u})
    {
        FileSystemContext context = world.Context();
        context.accessMode = mode;
        EXPECT_EQ(ThrownMessage<AssertionFailedException>([&] {
                      MakeLiveFileSystemActor(context, world.Params(), ShareAccessList(),
                                              Config::SettingList());
                  }),
                  "DefaultFileSystemActorBuilder shouldn't hit this code")
            << mode;
    }
}

} // namespace FsAccessModeTestLocal
