#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Thread/SanitizerFiberSwitch.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/TupleComparator.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string PlainMessage(const std::out_of_range& error)
{
    const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
    return wrapper != nullptr ? wrapper->GetWhat() : error.what();
}

// The encoded tuple holding `depth` sub-tuples one inside the other around UInt8 1, each written
// with the smallest length field that fits.
std::string Nested(std::uint32_t depth)
{
    std::vector<std::uint64_t> sizes{2};
    for (std::uint32_t level = 0; level < depth; ++level)
    {
        const std::uint64_t inner = sizes.back();
        sizes.push_back(inner + (inner <= 0xFF ? 2 : inner <= 0xFFFF ? 3 : 5));
    }
    std::string bytes;
    bytes.reserve(sizes.back());
    for (std::uint32_t level = depth; level > 0; --level)
    {
        const std::uint64_t inner = sizes[level - 1];
        if (inner <= 0xFF)
        {
            bytes += '\x0F';
            bytes += static_cast<char>(inner);
        }
        else
        {
            const bool wide = inner > 0xFFFF;
            bytes += wide ? '\x10' : '\x07';
            for (int shift = 0; shift < (wide ? 32 : 16); shift += 8)
            {
                bytes += static_cast<char>(inner >> shift);
            }
        }
    }
    bytes += "\x02\x01";
    return bytes;
}

// What the walks over the tuple make of it: its text form, or the message of the out_of_range
// that a walk threw; comparisons with a copy of itself in both case modes must agree.
std::string Walk(const std::string& bytes)
{
    const std::string copy = bytes;
    const ConstTuple tuple(bytes);
    std::string result;
    try
    {
        result = tuple.ToString();
    }
    catch (const std::out_of_range& error)
    {
        result = PlainMessage(error);
    }
    for (const bool caseSensitive : {true, false})
    {
        std::string compared;
        try
        {
            compared = tuple.Compare(ConstTuple(copy), caseSensitive) == 0 ? "equal" : "different";
        }
        catch (const std::out_of_range& error)
        {
            compared = PlainMessage(error);
        }
        const bool refused = result.find("nested too deep") != std::string::npos;
        if ((compared == "equal") == refused)
        {
            return "comparison disagrees: " + compared;
        }
    }
    return result;
}

// Runs `body` on a 64 KiB stack with an inaccessible page below it, as an actor's fiber does,
// telling the sanitizers about both switches as the actors' fibers do: the address sanitizer
// otherwise takes the fiber's frames for an overflow of the thread's stack.
void RunOnFiberStack(const std::function<void()>& body)
{
    constexpr std::size_t stackSize = 65536;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* mapping =
        ::mmap(nullptr, stackSize + page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    char* stack = static_cast<char*>(mapping) + page;
    ASSERT_EQ(::mprotect(stack, stackSize, PROT_READ | PROT_WRITE), 0);

    struct Switch
    {
        const std::function<void()>* body;
        ucontext_t caller;
        FiberStackBounds callerStack;
        void* callerFiber;
    };
    static Switch* running = nullptr;
    Switch state{&body, {}, {}, CurrentSanitizerFiber()};
    running = &state;
    ucontext_t fiber;
    ::getcontext(&fiber);
    fiber.uc_stack.ss_sp = stack;
    fiber.uc_stack.ss_size = stackSize;
    fiber.uc_link = nullptr;
    ::makecontext(
        &fiber,
        [] {
            running->callerStack = FinishFiberSwitch(nullptr);
            (*running->body)();
            SwitchSanitizerFiber(running->callerFiber);
            StartFiberSwitch(running->callerStack);
            ::setcontext(&running->caller);
        },
        0);
    void* fiberHandle = CreateSanitizerFiber();
    SwitchSanitizerFiber(fiberHandle);
    void* fakeStack = StartFiberSwitch({stack, stackSize});
    ::swapcontext(&state.caller, &fiber);
    FinishFiberSwitch(fakeStack);
    DestroySanitizerFiber(fiberHandle);
    ::munmap(mapping, stackSize + page);
}

TEST(TupleNestingTest, NestingUpToTheLimitReadsAndDeeperIsRefused)
{
    EXPECT_EQ(Walk(Nested(0)), "(1)");
    EXPECT_EQ(Walk(Nested(2)), "(((1)))");
    EXPECT_EQ(Walk(Nested(16)), std::string(17, '(') + "1" + std::string(17, ')'));
    for (const std::uint32_t depth : {17u, 300u})
    {
        EXPECT_EQ(Walk(Nested(depth)), "Tuple nested too deep") << depth;
    }
    // A refused sub-tuple deep inside one side of a comparison that the walk reaches.
    EXPECT_THROW(TupleComparator::Compare(Nested(40).data(), Nested(40).size(), Nested(41).data(),
                                          Nested(41).size()),
                 std::out_of_range);
}

// A fault here overflows the stack and kills the process, hence the child.
TEST(TupleNestingTest, ADeepTupleFromOutsideNeverOverflowsTheStack)
{
    const std::string shallow = Nested(16);
    const std::string deep = Nested(300);
    const std::string veryDeep = Nested(200000);
    EXPECT_EXIT(
        {
            bool refused = Walk(veryDeep) == "Tuple nested too deep";
            RunOnFiberStack([&] {
                refused = refused && Walk(deep) == "Tuple nested too deep" &&
                          Walk(shallow) != "Tuple nested too deep";
            });
            ::_exit(refused ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
