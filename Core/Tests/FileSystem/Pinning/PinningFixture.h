/*
 * Sets up one pinning manager in a host actor, with fake actors for configuration, preloading and
 * metadata around it. A change is sent to the host as a message, the virtual clock is moved on,
 * and the outcome is read from the preloader's calls, the stored setting or the manager itself.
 * The manager knows no preloader until Init, so a test that needs saved roots must call Store
 * first. The path tree belongs to the fixture and is reached by pointer, so a test may change it
 * while the manager lives.
 */
#pragma once

// A pinning manager inside its own actor on a TestActorSystem, over a scripted tree, with a
// recording preload manager and a configuration manager that can refuse writes. The tree:
//
//   root ── A ── A1 ── f
//           │    └──── A2
//           └─ B ── B1
//
// Tests call the manager through Run, which runs the code inside the owner actor and lets the
// virtual clock go on for `ms`.

#include "Actors/ActorHost.h"
#include "Actors/ActorRef.h"
#include "Actors/LocalActorRef.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/PinningFakes.h"
#include "Support/FileSystem/PreloadFakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace PinningTest {

// All ids share the first number and differ in the second; new entries in tests need other
// numbers, such as 1:30 for an added directory or 1:99 for one the tree lacks.
const FileId A(1, 10);
const FileId A1(1, 11);
const FileId A2(1, 12);
const FileId F(1, 13);
const FileId B(1, 20);
const FileId B1(1, 21);

class PinningFixture : public ::testing::Test
{
protected:
    PinningFixture()
    {
        paths.Add(FileId::Root(), A, "A");
        paths.Add(A, A1, "A1");
        paths.Add(A1, F, "f");
        paths.Add(A, A2, "A2");
        paths.Add(FileId::Root(), B, "B");
        paths.Add(B, B1, "B1");
        // The log pointer is copied into the builder, so the builder does not depend on the
        // fixture for it.
        config = Make("ConfigManager",
                      [log = log] { return std::make_unique<RefusingConfigManager>(log); });
        preloader = Make("Preloader", [] { return std::make_unique<FakePinningPreloadManager>(); });
        metaStore =
            Make("MetaStore", [] { return std::make_unique<PreloadTest::FakePreloadMetaStore>(); });
        // Created last, since its builder reads `config` and `metaStore` from the fixture. It also
        // passes raw pointers to the paths and the key builder, which must outlive the actor.
        host = Make("PinningHost", [this] {
            return std::make_unique<PinningHostActor>(config, metaStore, &paths, keyBuilder.get());
        });
    }
    // Stops the actors while every member still exists. `paths` is declared after `system` and
    // would otherwise be destroyed before the system whose host actor points to it.
    ~PinningFixture() override { system.Stop(10); }

    // Runs the system until idle after each creation, so an actor's start is done before the next
    // one is made.
    ActorRef Make(const std::string& name, ActorBuilder builder)
    {
        ActorRef actor =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
        system.RunUntilIdle();
        return actor;
    }

    // Runs `work(manager)` inside the owner, letting `ms` of virtual time pass; rethrows what
    // the work threw.
    void Run(const std::function<void(PinningManager&)>& work, std::int64_t ms = 0)
    {
        // Sending only queues the work; moving the clock, even by 0 ms, gives the system the
        // chance to run it.
        auto done = Send(work);
        system.AdvanceTime(ms);
        // A zero wait turns work that has not finished into a test failure, where get() would
        // block for good. ASSERT needs a void function, so results leave through captured
        // variables.
        ASSERT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        done.get();
    }
    std::future<void> Send(const std::function<void(PinningManager&)>& work)
    {
        // The work is captured by value because it may run after Send has returned.
        return ActorsTest::SendCall(0, host, &PinningHost::RunInside,
                                    std::function<void()>([this, work] { work(Manager()); }));
    }
    // Reaches into the host actor directly; Entries and Roots read through it without sending a
    // message.
    PinningManager& Manager()
    {
        return *ActorsTest::ActorOf<PinningHostActor>(*HostOf(host)).manager;
    }
    static ActorHostBase* HostOf(const ActorRef& actor)
    {
        // The cast to a reference throws if the actor is not a local one, so a null pointer is
        // never used by mistake.
        return dynamic_cast<LocalActorRef&>(*actor).GetHost().get();
    }

    void Init()
    {
        // May be called again: the manager then reads the setting anew, and its earlier roots give
        // way to the stored ones.
        Run([this](PinningManager& m) { m.Init(preloader); });
    }
    void Pin(const FileId& id)
    {
        Run([id](PinningManager& m) { m.Pin(id); });
    }
    void Unpin(const FileId& id)
    {
        Run([id](PinningManager& m) { m.Unpin(id); });
    }
    bool IsPinned(const FileId& id)
    {
        bool pinned = false;
        Run([&](PinningManager& m) { pinned = m.IsPinned(id); });
        return pinned;
    }

    // The preload manager's calls since the last look, which it forgets.
    std::vector<std::string> TakeCalls()
    {
        return ActorsTest::RunInActor<FakePinningPreloadManager>(system, preloader,
                                                                 [](FakePinningPreloadManager& p) {
                                                                     std::vector<std::string> calls;
                                                                     calls.swap(p.calls);
                                                                     return calls;
                                                                 });
    }
    void EditPreloader(const std::function<void(FakePinningPreloadManager&)>& edit)
    {
        ActorsTest::RunInActor<FakePinningPreloadManager>(system, preloader, edit);
    }
    void EditConfig(const std::function<void(RefusingConfigManager&)>& edit)
    {
        ActorsTest::RunInActor<RefusingConfigManager>(system, config, edit);
    }
    void Store(const std::vector<std::string>& texts)
    {
        // Replaces the whole section directly, past the manager, so the placed roots do not count
        // as a write in Writes().
        EditConfig([&](RefusingConfigManager& c) {
            c.sections[PinningManager::SettingSection] = {Config::Setting(
                std::string(PinningManager::SettingSection) + "." + PinningManager::SettingName,
                texts)};
        });
    }
    std::vector<std::string> Stored()
    {
        std::vector<std::string> texts;
        EditConfig([&](RefusingConfigManager& c) { texts = StoredRoots(c); });
        return texts;
    }
    // Tests compare this count before and after a step to show that the setting was not written
    // again, even with an equal value.
    int Writes()
    {
        int writes = 0;
        EditConfig([&](RefusingConfigManager& c) { writes = c.writes; });
        return writes;
    }
    std::vector<PinnedEntryInfo> Entries() { return Manager().GetPinnedRootsInfo(); }
    std::vector<FileId> Roots() { return Manager().GetPinnedRootIds(); }

    static std::string Start(const FileId& id, const std::string& type)
    {
        return "Start " + id.ToString() + " " + type;
    }

    // Declared first, so the version is in force before the key builder and the actors are made
    // and until they are gone.
    ScopedFilespaceVersion version{FilespaceVersion::V10};
    std::shared_ptr<const NodeKvHelper> keyBuilder = NodeKvHelper::Create(FilespaceVersion::V10);
    TestActorSystem system;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    FakePinningPaths paths;
    ActorRef config;
    ActorRef preloader;
    ActorRef metaStore;
    ActorRef host;
};

} // namespace PinningTest
