#pragma once

// A preload manager of type Manager over the fakes of the file system, the block cache and the
// metadata store (PreloadFakes.h), each its own actor on one test actor system with a virtual
// clock. The fixture's tree is empty: tests add their entries through Fs.

#include "Common/FileSpace/FilespaceBlockSize.h"
#include "Common/ScopedFilespaceVersion.h"
#include "FileSystem/Preloader/PreloadManager.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/Actors/VirtualTimeProvider.h"
#include "Support/FileSystem/PreloadFakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace PreloadTest {

template <typename Manager>
class PreloadManagerFixture : public ::testing::Test
{
public:
    static constexpr std::uint64_t BlockSize = 4096;

protected:
    // The filespace version chooses the preloaders' entry iterator.
    explicit PreloadManagerFixture(FilespaceVersion filespaceVersion = FilespaceVersion::V10)
        : version(filespaceVersion)
    {
        FilespaceBlockSize::Set(BlockSize);
        fileSystem = Make("FileSystem", [] { return std::make_unique<FakePreloadFileSystem>(); });
        cache = Make("DataCache", [] { return std::make_unique<FakePreloadBlockCache>(); });
        metaStore = Make("MetaStore", [] { return std::make_unique<FakePreloadMetaStore>(); });
        manager = Make("Preloader", [this] {
            return std::make_unique<Manager>(fileSystem, cache, metaStore,
                                             std::make_unique<VirtualTimeProvider>(system));
        });
    }

    ~PreloadManagerFixture() override
    {
        // The stop waits for the IOs in flight: they must be able to end on the virtual clock.
        Cache([](FakePreloadBlockCache& c) {
            c.onGet = nullptr;
            c.answerDelayMs = 0;
        });
        // Longer than the slowest answer a test sets, and than the unpins then need.
        system.AdvanceTime(300000);
        system.Stop(10);
        FilespaceBlockSize::Set(0);
    }

    ActorRef Make(const std::string& name, ActorBuilder builder)
    {
        ActorRef actor =
            system.CreateActorOf(system.GetDefaultDispatcher(), name, std::move(builder));
        system.RunUntilIdle();
        return actor;
    }

    void Fs(const std::function<void(FakePreloadFileSystem&)>& edit)
    {
        ActorsTest::RunInActor<FakePreloadFileSystem>(system, fileSystem, edit);
    }
    void Cache(const std::function<void(FakePreloadBlockCache&)>& edit)
    {
        ActorsTest::RunInActor<FakePreloadBlockCache>(system, cache, edit);
    }
    void Meta(const std::function<void(FakePreloadMetaStore&)>& edit)
    {
        ActorsTest::RunInActor<FakePreloadMetaStore>(system, metaStore, edit);
    }

    ScopedFilespaceVersion version;
    TestActorSystem system;
    ActorRef fileSystem;
    ActorRef cache;
    ActorRef metaStore;
    ActorRef manager;
};

} // namespace PreloadTest
