#include "Actors/ActorBuilder.h"
#include "Actors/StackContext.h"
#include "Actors/StackPool.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <sys/mman.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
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
            const std::size_t limit = 2 * StackContext::Size / 1024;
            actor->Tell(std::make_unique<ScriptMessage>([limit](ResumableActor&) {
                            volatile std::size_t sink = Recurse(0, limit);
                            (void)sink;
                        }),
                        nullptr);
            system.RunUntilIdle();
        },
        DiedOfStackOverflow, "");
}
