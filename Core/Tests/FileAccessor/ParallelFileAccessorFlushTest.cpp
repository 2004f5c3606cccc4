// The accessor's flush as a request: it waits for the device on a pool thread, never on the
// requesting one, and Close waits for it as for any request.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileAccessor/ParallelFileAccessorFixture.h"
#include "FileAccessor/Unix/LinuxFileDescriptor.h"
#include "FileAccessor/Unix/UnixParallelFileAccessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

// What the held descriptor's flushes saw.
struct HeldFlushes
{
    // Set by the test to let the flush go on; the other fields are written by the flush for the
    // test to read.
    std::atomic<bool> release{false};
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    std::atomic<bool> timedOut{false};
    // This one is not atomic. Flush writes it before it counts itself as started, and the test
    // reads it only after awaiting that flush.
    std::thread::id thread;
};

// The system's descriptor, whose flush holds until the test releases it (10 s at most).
class HeldFlushDescriptor final : public LinuxFileDescriptor
{
public:
    // Only a reference is kept, so no flush may run once the test's HeldFlushes is gone.
    explicit HeldFlushDescriptor(HeldFlushes& flushes)
        : flushes(flushes)
    {}

    void Flush() override
    {
        flushes.thread = std::this_thread::get_id();
        ++flushes.started;
        // The limit turns a blocked requester into a failed check instead of a hang. It is shorter
        // than the 30 seconds RunScript allows, so timedOut is set before the script is given up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!flushes.release && std::chrono::steady_clock::now() < deadline)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        flushes.timedOut = !flushes.release;
        LinuxFileDescriptor::Flush();
        // Counted after the real flush has returned, so a flush that fails with an exception is
        // not counted as ended.
        ++flushes.ended;
    }

private:
    HeldFlushes& flushes;
};

} // namespace

TEST_F(ParallelFileAccessorTest, AFlushRunsOnThePoolWhileTheActorGoesOn)
{
    HeldFlushes flushes;
    accessor =
        std::make_unique<UnixParallelFileAccessor>(std::make_unique<HeldFlushDescriptor>(flushes));
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    const std::string data = "durable";
    RunScript([&](ResumableActor& self) {
        self.Await(accessor->WriteAsync(0, MemRange(data.data(), data.size())));
        const FutureRef<std::uint64_t> flushed = accessor->FlushAsync();
        // Still held: a flush on this thread would not have returned before the release.
        EXPECT_FALSE(flushed->IsReady());
        EXPECT_EQ(self.Await(accessor->WriteAsync(10, MemRange(data.data(), data.size()))),
                  data.size())
            << "the actor's other requests go on while the flush waits";
        // The release comes only after the second write has completed, which proves that the write
        // did not queue behind the flush.
        flushes.release = true;
        EXPECT_EQ(self.Await(flushed), 0u);
        EXPECT_NE(flushes.thread, std::this_thread::get_id());
    });
    EXPECT_FALSE(flushes.timedOut) << "the flush held the requesting thread";
    EXPECT_EQ(flushes.ended, 1);
}

TEST_F(ParallelFileAccessorTest, CloseWaitsForAFlushInFlight)
{
    HeldFlushes flushes;
    accessor =
        std::make_unique<UnixParallelFileAccessor>(std::make_unique<HeldFlushDescriptor>(flushes));
    accessor->Open(path, FileAccessMode::ReadWrite, true, true);
    bool readyAfterClose = false;
    int endedAtClose = 0;
    RunScript([&](ResumableActor& self) {
        const FutureRef<std::uint64_t> flushed = accessor->FlushAsync();
        // Without this wait Close might come before a pool thread has entered the flush, and the
        // test would not show that a running flush is waited for.
        while (flushes.started == 0)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Close blocks this thread, so another one has to release the flush. The 50 ms give Close
        // time to start waiting first.
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            flushes.release = true;
        });
        accessor->Close();
        // Both values are taken right after Close, before the join and the await could give the
        // flush more time. A Close that did not wait would leave the count at 0.
        endedAtClose = flushes.ended;
        readyAfterClose = flushed->IsReady();
        releaser.join();
        self.Await(flushed);
    });
    EXPECT_EQ(endedAtClose, 1) << "the file closed while its flush still ran";
    EXPECT_TRUE(readyAfterClose);
}

TEST_F(ParallelFileAccessorTest, AFailedFlushReachesTheFutureAndAClosedAccessorRefusesOne)
{
    // A character device cannot be synced.
    accessor->Open("/dev/full", FileAccessMode::ReadWrite, true, true);
    std::string failed;
    RunScript([&](ResumableActor& self) {
        // The request itself is accepted here, and the error is thrown when its future is awaited.
        failed = ThrownMessage<IoException>([&] { self.Await(accessor->FlushAsync()); });
    });
    EXPECT_EQ(failed, "flush failed: Invalid argument.");
    accessor->Close();
    std::string refused;
    RunScript([&](ResumableActor&) {
        // After Close the call itself throws, so there is no future to await.
        refused = ThrownMessage<IoException>([&] { accessor->FlushAsync(); });
    });
    EXPECT_EQ(refused, "Cannot accept more IOs");
}
