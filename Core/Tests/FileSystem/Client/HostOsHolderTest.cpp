#include "FileSystem/Client/HostOSHolder.h"

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "FileSystem/Client/HostOSAdapter.h"
#include "FileSystem/Client/NullHostOS.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace HostOsHolderTestLocal {

// Collects the paths of the file change records it is told of, on the host actor's thread.
class PathObserver final : public FileSystemObserver
{
public:
    void OnFileSystemChanged(const FileSystemChangedArgs& args) override
    {
        const auto* file = dynamic_cast<const FileSystemFileChangeData*>(args.data.get());
        std::lock_guard lock(mutex);
        paths.push_back(std::to_string(file->kind) + ":" + file->path);
        changed.notify_all();
    }

    // The records once there are `count` of them, or what came within five seconds.
    std::vector<std::string> WaitFor(std::size_t count)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return paths.size() >= count; });
        return paths;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> paths;
};

// The holder over a real actor system: registration blocks the test thread while the actor
// answers on the pool's thread.
TEST(HostOsHolderTest, InstallsTheAdapterBetweenCreateAndStop)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(1));
    HostOSHolder holder;
    PathObserver observer;

    // Before the start: ignored calls, no actor to register with.
    EXPECT_NE(dynamic_cast<NullHostOS*>(holder.Get().get()), nullptr);
    EXPECT_FALSE(holder.GetActor());
    holder.AddFileSystemObserver(observer);
    holder.Get()->NotifyFileChanged("early", FileId::Nil());

    holder.Create(system);
    EXPECT_EQ(system.GetActor("OSXHost"), holder.GetActor());
    const std::shared_ptr<HostOS> running = holder.Get();
    EXPECT_NE(dynamic_cast<HostOSAdapter*>(running.get()), nullptr);
    holder.AddFileSystemObserver(observer);
    running->NotifyMetadataChanged("a");
    EXPECT_EQ(observer.WaitFor(2), (std::vector<std::string>{"3:a", "2:a"}));

    // A removed observer hears nothing more, while one still registered does.
    PathObserver witness;
    holder.AddFileSystemObserver(witness);
    holder.RemoveFileSystemObserver(observer);
    running->NotifyFileChanged("b", FileId::Nil());
    EXPECT_EQ(witness.WaitFor(1), std::vector<std::string>{"0:b"});
    EXPECT_EQ(observer.WaitFor(2).size(), 2u);

    holder.Stop(system);
    EXPECT_FALSE(holder.GetActor());
    EXPECT_NE(dynamic_cast<NullHostOS*>(holder.Get().get()), nullptr);
    // After the stop: the holder's host ignores calls, an adapter kept from before posts into the
    // void, and observers have nothing to register with.
    EXPECT_NO_THROW(holder.Get()->NotifyFileChanged("late", FileId::Nil()));
    EXPECT_NO_THROW(running->NotifyFileChanged("late", FileId::Nil()));
    EXPECT_NO_THROW(holder.AddFileSystemObserver(observer));
    EXPECT_NO_THROW(holder.Stop(system));
    EXPECT_EQ(witness.WaitFor(1).size(), 1u);
}

} // namespace HostOsHolderTestLocal
