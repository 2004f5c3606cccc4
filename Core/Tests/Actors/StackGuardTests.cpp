#include "Actors/ActorBuilder.h"
#include "Actors/StackContext.h"
#include "Actors/StackPool.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {
struct Mapping
{
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::string permissions;
};

std::vector<Mapping> ReadMappings()
{
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
    {
        std::istringstream fields(line);
        Mapping mapping;
        char dash = 0;
        fields >> std::hex >> mapping.start >> dash >> mapping.end >> mapping.permissions;
        mappings.push_back(mapping);
    }
    return mappings;
}

// The permissions ("rw-p", "---p", ...) of the mapping holding all of [from, to), or "" when
// no single mapping holds it.
std::string PermissionsOf(const std::vector<Mapping>& mappings, const void* from, const void* to)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(from);
    const auto end = reinterpret_cast<std::uintptr_t>(to);
    for (const Mapping& mapping : mappings)
    {
        if (mapping.start <= begin && end <= mapping.end)
        {
            return mapping.permissions;
        }
    }
    return "";
}

bool IsMapped(const void* address, std::size_t length)
{
    // msync fails with ENOMEM on any range that is not wholly mapped.
    return ::msync(const_cast<void*>(address), length, MS_ASYNC) == 0 || errno != ENOMEM;
}

// Recursion with frames of at least 1 KiB that no compiler can flatten into a loop or drop.
[[gnu::noinline]] std::size_t Recurse(std::size_t depth, std::size_t limit)
{
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    frame[sizeof(frame) - 1] = static_cast<char>(depth);
    const std::size_t deeper = depth >= limit ? depth : Recurse(depth + 1, limit);
    return deeper + static_cast<unsigned char>(frame[0]) +
           static_cast<unsigned char>(frame[sizeof(frame) - 1]);
}

bool DiedOfStackOverflow(int status)
{
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV)
    {
        return true;
    }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer catches the fault itself, reports it and exits with its failure code.
    return WIFEXITED(status) && WEXITSTATUS(status) != 0;
#else
    return false;
#endif
}
// Fills the process's memory-map count with split pages of one PROT_NONE reservation until the
// kernel refuses another mapping, as tens of thousands of fiber stacks do; Release gives them back.
class MapCountExhaustion
{
public:
    explicit MapCountExhaustion(std::size_t maxMaps)
        : page(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)))
        , length((2 * maxMaps + 4) * page)
        , reservation(::mmap(nullptr, length, PROT_NONE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))
    {
        if (reservation == MAP_FAILED)
        {
            reservation = nullptr;
            return;
        }
        // Every other page readable: each one splits the reservation into two more mappings.
        for (std::size_t offset = page; offset + page < length; offset += 2 * page)
        {
            if (::mprotect(static_cast<char*>(reservation) + offset, page, PROT_READ) != 0)
            {
                exhausted = errno == ENOMEM;
                break;
            }
        }
    }
    ~MapCountExhaustion() { Release(); }

    void Release()
    {
        if (reservation != nullptr)
        {
            ::munmap(reservation, length);
            reservation = nullptr;
        }
    }

    bool exhausted = false;

private:
    std::size_t page;
    std::size_t length;
    void* reservation;
};

// Used only by a test that the sanitizer builds leave out.
[[maybe_unused]] std::size_t MaxMapCount()
{
    std::ifstream file("/proc/sys/vm/max_map_count");
    std::size_t count = 0;
    file >> count;
    return count;
}
} // namespace

TEST(StackGuardTest, EveryStackHasAnInaccessiblePageRightBelowItsUsableArea)
{
    StackPool& pool = StackPool::Instance();
    const std::size_t guard = StackContext::GuardSize();
    // More than the pool starts with, so that stacks allocated later are checked as well.
    std::vector<std::unique_ptr<StackContext>> taken;
    for (int i = 0; i < StackPool::InitialCount + 4; ++i)
    {
        taken.push_back(pool.Acquire());
    }
    const std::vector<Mapping> mappings = ReadMappings();
    for (const auto& stack : taken)
    {
        const char* top = static_cast<const char*>(stack->top);
        const char* bottom = top - stack->size;
        ASSERT_EQ(stack->size, StackContext::Size);
        EXPECT_EQ(PermissionsOf(mappings, bottom - guard, bottom), "---p")
            << "below the stack topped at " << stack->top;
        EXPECT_EQ(PermissionsOf(mappings, bottom, top).substr(0, 2), "rw")
            << "the stack topped at " << stack->top;
    }
    for (auto& stack : taken)
    {
        pool.Release(std::move(stack));
    }
}

TEST(StackGuardTest, TouchingTheGuardPageFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::unique_ptr<StackContext> stack = StackPool::Instance().Acquire();
            volatile char* below = static_cast<char*>(stack->top) - stack->size - 1;
            *below = 1;
        },
        DiedOfStackOverflow, "");
}

TEST(StackGuardTest, FreeUnmapsTheStackAndItsGuard)
{
    StackContext stack;
    stack.Allocate();
    const std::size_t guard = StackContext::GuardSize();
    const char* lowest = static_cast<const char*>(stack.top) - stack.size - guard;
    const std::size_t length = stack.size + guard;
    ASSERT_TRUE(IsMapped(lowest, length));
    stack.Free();
    EXPECT_EQ(stack.top, nullptr);
    EXPECT_EQ(stack.size, 0u);
    EXPECT_FALSE(IsMapped(lowest, guard));
    EXPECT_FALSE(IsMapped(lowest + guard, length - guard));
}

TEST(StackGuardTest, AnActorOverflowingItsFiberStackDiesOfTheFault)
{
    // The log channel's thread would not survive a plain fork: run the child afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestActorSystem system;
            ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Deep",
                                                  [] { return std::make_unique<ScriptedActor>(); });
            system.RunUntilIdle();
            // Twice the stack's size: without a guard this runs on over whatever lies below.
            constexpr std::size_t limit = 2 * StackContext::Size / 1024;
            actor->Tell(std::make_unique<ScriptMessage>([](ResumableActor&) {
                            volatile std::size_t sink = Recurse(0, limit);
                            (void)sink;
                        }),
                        nullptr);
            system.RunUntilIdle();
        },
        DiedOfStackOverflow, "");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A call that awaits leaves its stack parked and the host takes a fresh one for its next task.
// When none can be mapped the await fails with a clear error instead: the host once went on
// without a stack and crashed at its next message.
TEST(StackGuardTest, AnAwaitWithoutAStackForTheNextTaskFailsAndTheActorGoesOn)
{
    const std::size_t maxMaps = MaxMapCount();
    if (maxMaps == 0 || maxMaps > (std::size_t{1} << 20))
    {
        GTEST_SKIP() << "the map count limit is " << maxMaps;
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestActorSystem system;
            ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "Sleeper",
                                                  [] { return std::make_unique<ScriptedActor>(); });
            system.RunUntilIdle();
            const auto sleep = [&actor] {
                return ActorsTest::SendScript(actor, [] {
                    CurrentActor()->Sleep(10);
                    return true;
                });
            };
            // Every free stack of the pool is taken, so the next one must be mapped.
            StackPool& pool = StackPool::Instance();
            std::vector<std::unique_ptr<StackContext>> held;
            for (std::int32_t allocated = pool.GetAllocatedCount();
                 pool.GetAllocatedCount() == allocated;)
            {
                held.push_back(pool.Acquire());
            }
            MapCountExhaustion maps(maxMaps);
            if (!maps.exhausted)
            {
                std::_Exit(10);
            }
            auto refused = sleep();
            system.RunUntilIdle();
            auto plain = ActorsTest::SendScript(actor, [] { return 7; });
            system.RunUntilIdle();
            std::string refusal;
            try
            {
                refused.get();
            }
            catch (const std::exception& error)
            {
                refusal = error.what();
            }
            const int answer = plain.get();
            maps.Release();
            for (auto& stack : held)
            {
                pool.Release(std::move(stack));
            }
            auto parked = sleep();
            system.AdvanceTime(10);
            const bool slept = parked.get();
            std::fprintf(stderr, "refusal: %s; answer: %d; slept: %d\n", refusal.c_str(), answer,
                         slept ? 1 : 0);
            std::_Exit(refusal.empty() ? 11 : 0);
        },
        ::testing::ExitedWithCode(0), "refusal: .*stack.*; answer: 7; slept: 1");
}
#endif
