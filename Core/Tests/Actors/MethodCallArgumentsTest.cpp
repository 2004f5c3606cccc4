/*
 * Counts how often a method call's arguments are copied and moved on their way to the callee, and
 * checks that none of them outlives the call. Counted objects report to a Tally on the test's
 * stack, and ArgumentsActor raises a counter owned by the fixture, so both can be read once the
 * call is over. The calls take two roads, each wrapped as a generic lambda over a method pointer
 * and its arguments. The checks accept either lambda, which holds both roads to the same
 * expectations.
 */
#include "Actors/CallableActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace MethodCallArgumentsTestLocal {

namespace {
// What happened to the Counted objects of one call: a call's arguments are copied or moved a
// fixed number of times, and every copy is gone once the call is over.
struct Tally
{
    int copies = 0;
    int moves = 0;
    // Constructions less destructions; a moved-from object still counts until it is destroyed.
    int live = 0;
};

// Holds a bare pointer to its Tally, so the Tally must outlive every copy. The copyFails flag
// travels with the object, but only copying throws; a move still succeeds.
class Counted
{
public:
    explicit Counted(Tally& tally, bool copyFails = false)
        : m_tally(&tally)
        , m_copyFails(copyFails)
    {
        ++m_tally->live;
    }
    Counted(const Counted& other)
        : m_tally(other.m_tally)
        , m_copyFails(other.m_copyFails)
    {
        // The throw comes before the counters change: an object whose constructor throws is never
        // destroyed, so a raised live count would never come down again.
        if (m_copyFails)
        {
            throw std::runtime_error("copy refused");
        }
        ++m_tally->copies;
        ++m_tally->live;
    }
    Counted(Counted&& other) noexcept
        : m_tally(other.m_tally)
        , m_copyFails(other.m_copyFails)
    {
        ++m_tally->moves;
        ++m_tally->live;
    }
    // Without assignment, construction is the only way to copy or move, so the counters miss
    // nothing.
    Counted& operator=(const Counted&) = delete;
    ~Counted() { --m_tally->live; }

private:
    Tally* m_tally;
    bool m_copyFails;
};

class Arguments
{
public:
    virtual ~Arguments() = default;
    virtual void ByValue(Counted value) = 0;
    virtual void ByReference(const Counted& value) = 0;
    virtual void WithMoveOnly(std::unique_ptr<int> owned, Counted value) = 0;
    virtual void Two(Counted first, Counted second) = 0;
    // All three parameters are strings, so swapped arguments would still compile; only the joined
    // text reveals their order.
    virtual std::string Join(std::string first, const std::string& second, std::string third) = 0;
};

class ArgumentsActor : public CallableActor<Arguments>
{
public:
    explicit ArgumentsActor(int& calls)
        : m_calls(&calls)
    {}

    void ByValue(Counted) override { ++*m_calls; }
    void ByReference(const Counted&) override { ++*m_calls; }
    void WithMoveOnly(std::unique_ptr<int> owned, Counted) override
    {
        EXPECT_EQ(*owned, 7);
        ++*m_calls;
    }
    void Two(Counted, Counted) override { ++*m_calls; }
    std::string Join(std::string first, const std::string& second, std::string third) override
    {
        ++*m_calls;
        return first + "|" + second + "|" + third;
    }

private:
    int* m_calls;
};

class CallArgumentsTest : public ::testing::Test
{
protected:
    CallArgumentsTest()
        : target(system.CreateActorOf(system.GetDefaultDispatcher(), "Arguments",
                                      [this] { return std::make_unique<ArgumentsActor>(calls); }))
        , client(system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                      [] { return std::make_unique<ScriptedActor>(); }))
    {
        system.RunUntilIdle();
    }

    // The two roads of a call: from the test thread (an external query) and from an actor's
    // task (a query awaited on its fiber).
    auto FromOutside()
    {
        // The arguments are taken as forwarding references; taking them by value would add copies
        // or moves of the lambda's own to the tally.
        return [this](auto method, auto&&... args) {
            return ActorsTest::Call(system, target, method, std::forward<decltype(args)>(args)...);
        };
    }
    auto FromAnActor()
    {
        return [this](auto method, auto&&... args) {
            using R = typename MethodTraits<decltype(method)>::Result;
            std::exception_ptr failure;
            // A void result cannot be stored, so an int stands in and the lambda then returns 0.
            // Any other result type must be default-constructible.
            std::conditional_t<std::is_void_v<R>, int, R> result{};
            // The script captures this frame's locals and the arguments by reference, which holds
            // only because RunUntilIdle runs it before the lambda returns.
            client->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& self) {
                             try
                             {
                                 if constexpr (std::is_void_v<R>)
                                 {
                                     self.AwaitCall(0, target, method,
                                                    std::forward<decltype(args)>(args)...);
                                 }
                                 else
                                 {
                                     result = self.AwaitCall(0, target, method,
                                                             std::forward<decltype(args)>(args)...);
                                 }
                             }
                             catch (...)
                             {
                                 // Carries the exception out of the script, so that it can be
                                 // rethrown to the lambda's caller and EXPECT_THROW works on this
                                 // road too.
                                 failure = std::current_exception();
                             }
                         }),
                         nullptr);
            system.RunUntilIdle();
            if (failure)
            {
                std::rethrow_exception(failure);
            }
            return result;
        };
    }

    template <typename Road>
    void CheckCopiesAndMoves(Road call, const char* road)
    {
        // Each row sends one call; the counts include the hand-over to the callee.
        const auto row = [&](const char* name, int copies, int moves, auto send) {
            Tally tally;
            // The counter keeps growing across rows and roads, so each row compares against its
            // own starting value.
            const int callsBefore = calls;
            send(tally);
            EXPECT_EQ(calls, callsBefore + 1) << road << ": " << name;
            EXPECT_EQ(tally.copies, copies) << road << ": " << name;
            EXPECT_EQ(tally.moves, moves) << road << ": " << name;
            EXPECT_EQ(tally.live, 0) << road << ": " << name;
        };
        // Copyable arguments reach the callee as the message's copies (a by-value parameter
        // copies once more); a move-only one among them makes the call move them all.
        row("lvalue by value", 2, 0, [&](Tally& t) {
            const Counted value(t);
            call(&Arguments::ByValue, value);
        });
        // The temporary is moved into the message, and the parameter is then copied from there:
        // one move, one copy.
        row("rvalue by value", 1, 1, [&](Tally& t) { call(&Arguments::ByValue, Counted(t)); });
        row("lvalue by reference", 1, 0, [&](Tally& t) {
            const Counted value(t);
            call(&Arguments::ByReference, value);
        });
        // The parameter binds to the message's own object, so only the move into the message
        // counts.
        row("rvalue by reference", 0, 1,
            [&](Tally& t) { call(&Arguments::ByReference, Counted(t)); });
        // One copy into the message, since the caller keeps its lvalue, then one move into the
        // parameter.
        row("lvalue beside a move-only argument", 1, 1, [&](Tally& t) {
            const Counted value(t);
            call(&Arguments::WithMoveOnly, std::make_unique<int>(7), value);
        });
        row("rvalue beside a move-only argument", 0, 2, [&](Tally& t) {
            call(&Arguments::WithMoveOnly, std::make_unique<int>(7), Counted(t));
        });
    }

    // Declared before the actor references because their initialisers use it, and members are
    // initialised in declaration order.
    TestActorSystem system;
    int calls = 0;
    ActorRef target;
    ActorRef client;
};
} // namespace

TEST_F(CallArgumentsTest, ArgumentsAreCopiedOnceIntoTheCallAndHandedOverOnce)
{
    CheckCopiesAndMoves(FromOutside(), "from outside");
    CheckCopiesAndMoves(FromAnActor(), "from an actor");
}

TEST_F(CallArgumentsTest, ArgumentsKeepTheirPlacesAndConvertToTheParameterTypes)
{
    // Three arguments of one type in their own places; a string_view needs the explicit
    // conversion to std::string.
    const std::string third = "c";
    EXPECT_EQ(FromOutside()(&Arguments::Join, "a", std::string_view("b"), third), "a|b|c");
    // The argument kinds change places against the call above, so conversion is checked in more
    // than one position.
    EXPECT_EQ(FromAnActor()(&Arguments::Join, std::string("x"), "y", std::string_view("z")),
              "x|y|z");
}

TEST_F(CallArgumentsTest, AnArgumentThatFailsToCopySendsNothingAndReleasesTheOthers)
{
    const auto check = [&](auto call, const char* road) {
        Tally tally;
        {
            const Counted good(tally);
            // Constructing this object succeeds; only copying it into the call throws.
            const Counted bad(tally, true);
            EXPECT_THROW(call(&Arguments::Two, good, bad), std::runtime_error) << road;
            EXPECT_EQ(calls, 0) << road;
        }
        // Read after the inner scope has ended, so good and bad are gone too, and anything above
        // zero would be a leaked copy.
        EXPECT_EQ(tally.live, 0) << road;
        // The target is untouched and serves the next call.
        EXPECT_EQ(call(&Arguments::Join, "a", "b", "c"), "a|b|c") << road;
        // Join has just raised the counter to 1; the next road's check expects to start from 0.
        calls = 0;
    };
    check(FromOutside(), "from outside");
    check(FromAnActor(), "from an actor");
}

} // namespace MethodCallArgumentsTestLocal
