#include "FileSystem/Auth/UserSession/Utils/FilespaceTokensManager.h"

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Time/TimeProvider.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/ScriptedWebService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace FilespaceTokensManagerTestLocal {

using namespace std::chrono_literals;
using WebServiceTest::ScriptedWebService;
using WebServiceTest::WebServiceScript;

class ManualSteadyClock : public TimeProvider
{
public:
    std::chrono::steady_clock::time_point Now() override { return now; }
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
};

class ManualWallClock : public WallClockProvider
{
public:
    TimePoint Now() override { return now; }
    TimePoint now{std::chrono::hours(480000)};
};

// What one caller of the manager ended with.
struct Outcome
{
    std::optional<std::string> token;
    std::exception_ptr error;

    bool Done() const { return token.has_value() || error != nullptr; }
};

// A manager owned by a scripted actor, over a scripted web service and two manual clocks. Every
// call of the manager runs as a task of the owner.
class TokensWorld
{
public:
    TokensWorld()
    {
        webService = system.CreateActorOf(
            system.GetDefaultDispatcher(), "WebServiceClientActor",
            [script = script] { return std::make_unique<ScriptedWebService>(script); });
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "IdServiceActor",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~TokensWorld()
    {
        Inside([this] { manager.reset(); });
        system.Stop(10);
    }

    // Tokens received now on both clocks.
    Auth::FilespaceTokensData Tokens(const std::string& access, std::uint64_t ttl = 3600)
    {
        Auth::FilespaceTokensData tokens;
        tokens.accessToken = SecureString(access);
        tokens.accessTokenTtl = ttl;
        tokens.refreshToken = SecureString("refresh-" + access);
        tokens.refreshTokenTtl = 86400;
        tokens.receivedSteadyTime = steady->now;
        tokens.receivedSystemTime = wall->now;
        return tokens;
    }

    void Create(Auth::FilespaceTokensData tokens)
    {
        Inside([this, tokens] {
            manager = std::make_unique<Auth::FilespaceTokensManager>(tokens, webService,
                                                                     "workspace-1", steady, wall);
        });
    }

    // Starts a task; the actors run only when the test runs them.
    void Start(std::function<void()> task)
    {
        owner->Tell(std::make_unique<ScriptMessage>([task](ResumableActor&) { task(); }), nullptr);
    }

    void Inside(std::function<void()> task)
    {
        Start(std::move(task));
        system.RunUntilIdle();
    }

    std::shared_ptr<Outcome> StartGetToken()
    {
        auto outcome = std::make_shared<Outcome>();
        Start([this, outcome] {
            try
            {
                const SecureString token = manager->GetFilespaceToken();
                outcome->token = std::string(token.begin(), token.end());
            }
            catch (...)
            {
                outcome->error = std::current_exception();
            }
        });
        return outcome;
    }

    Outcome GetToken()
    {
        auto outcome = StartGetToken();
        system.RunUntilIdle();
        return *outcome;
    }

    std::size_t RefreshCount() const { return script->CallsOf("RefreshFilespaceToken").size(); }

    std::shared_ptr<WebServiceScript> script = std::make_shared<WebServiceScript>();
    std::shared_ptr<ManualSteadyClock> steady = std::make_shared<ManualSteadyClock>();
    std::shared_ptr<ManualWallClock> wall = std::make_shared<ManualWallClock>();
    TestActorSystem system;
    ActorRef webService;
    ActorRef owner;
    std::unique_ptr<Auth::FilespaceTokensManager> manager;
};

template <typename E>
std::string MessageOf(const std::exception_ptr& error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const E& caught)
    {
        const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&caught);
        return wrapped != nullptr ? wrapped->GetWhat() : caught.what();
    }
    catch (...)
    {
        return "<another exception type>";
    }
}

} // namespace FilespaceTokensManagerTestLocal

using namespace FilespaceTokensManagerTestLocal;

// Seconds of the lifetime used up on each clock before the call, and whether the call renews.
struct TokenDueCase
{
    const char* name;
    std::int64_t steadyElapsed;
    std::int64_t wallElapsed;
    bool renews;
};

class FilespaceTokensDueTest : public ::testing::TestWithParam<TokenDueCase>
{};

TEST_P(FilespaceTokensDueTest, RenewsOnlyWhenEitherClockIsWithinTheMargin)
{
    const TokenDueCase& param = GetParam();
    TokensWorld world;
    world.Create(world.Tokens("old"));
    world.script->refreshFilespaceToken.Then(world.Tokens("new"));
    world.steady->now += std::chrono::seconds(param.steadyElapsed);
    world.wall->now += std::chrono::seconds(param.wallElapsed);

    const Outcome outcome = world.GetToken();

    ASSERT_FALSE(outcome.error) << MessageOf<std::exception>(outcome.error);
    EXPECT_EQ(param.renews ? "new" : "old", outcome.token);
    ASSERT_EQ(param.renews ? 1u : 0u, world.RefreshCount());
    if (param.renews)
    {
        const auto call = world.script->CallsOf("RefreshFilespaceToken").front();
        EXPECT_EQ((std::vector<std::string>{"workspace-1", "refresh-old"}), call.arguments);
    }
}

// A TTL of 3600 s: due from 3300 s on.
INSTANTIATE_TEST_SUITE_P(Clocks, FilespaceTokensDueTest,
                         ::testing::Values(TokenDueCase{"Fresh", 0, 0, false},
                                           TokenDueCase{"BothClocks301sLeft", 3299, 3299, false},
                                           TokenDueCase{"SteadyClock300sLeft", 3300, 3299, true},
                                           TokenDueCase{"WallClockJumpedForward", 10, 3300, true},
                                           TokenDueCase{"WallClockJumpedBack", 3300, -86400, true},
                                           TokenDueCase{"Expired", 7200, 7200, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilespaceTokensManagerTest, ShortLifetimeRenewsAtItsHalfAndHugeOneNeverWraps)
{
    TokensWorld world;
    world.Create(world.Tokens("short", 100));

    world.steady->now += 49s;
    world.wall->now += 49s;
    EXPECT_EQ("short", world.GetToken().token);
    EXPECT_EQ(0u, world.RefreshCount());

    world.steady->now += 1s;
    world.wall->now += 1s;
    // The reply is stamped when it arrives, as the reply parser does.
    world.script->refreshFilespaceToken.Always(world.Tokens("renewed", 100));
    EXPECT_EQ("renewed", world.GetToken().token);
    EXPECT_EQ(1u, world.RefreshCount());
    // The renewed token counts from its own arrival: not due again at once.
    EXPECT_EQ("renewed", world.GetToken().token);
    EXPECT_EQ(1u, world.RefreshCount());

    world.Create(world.Tokens("forever", std::numeric_limits<std::uint64_t>::max()));
    world.steady->now += std::chrono::hours(24 * 365);
    world.wall->now += std::chrono::hours(24 * 365);
    EXPECT_EQ("forever", world.GetToken().token);
    EXPECT_EQ(1u, world.RefreshCount());
}

TEST(FilespaceTokensManagerTest, ConcurrentCallersShareOneRenewal)
{
    TokensWorld world;
    world.Create(world.Tokens("old"));
    world.script->refreshFilespaceToken.Then(world.Tokens("new"), 500);
    world.steady->now += 3500s;

    LogCapture capture("FilespaceTokensManager", LogLevel::Debug);
    auto first = world.StartGetToken();
    auto second = world.StartGetToken();
    auto third = world.StartGetToken();
    world.system.RunUntilIdle();
    EXPECT_FALSE(first->Done() || second->Done() || third->Done());

    world.system.AdvanceTime(500);

    for (const auto& outcome : {first, second, third})
    {
        ASSERT_FALSE(outcome->error) << MessageOf<std::exception>(outcome->error);
        EXPECT_EQ("new", outcome->token);
    }
    EXPECT_EQ(1u, world.RefreshCount());
    std::size_t refreshing = 0;
    std::size_t joined = 0;
    for (const auto& record : capture.GetRecords())
    {
        refreshing += record.text == "Refreshing filespace tokens" ? 1 : 0;
        joined += record.text == "Refresh already in progress" ? 1 : 0;
    }
    EXPECT_EQ(1u, refreshing);
    EXPECT_EQ(2u, joined);
}

TEST(FilespaceTokensManagerTest, FailedRenewalFailsEveryWaiterAndKeepsTheTokens)
{
    TokensWorld world;
    world.Create(world.Tokens("old"));
    world.script->refreshFilespaceToken
        .ThenFail(UnauthorizedException("refresh token revoked"), 100)
        .ThenFail(std::runtime_error("connection reset"), 100)
        .Then(world.Tokens("new"));
    world.steady->now += 3500s;

    // Unauthorized reaches every caller as UnauthorizedException.
    std::vector<std::shared_ptr<Outcome>> callers{world.StartGetToken(), world.StartGetToken(),
                                                  world.StartGetToken()};
    world.system.AdvanceTime(100);
    for (const auto& outcome : callers)
    {
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ("refresh token revoked", MessageOf<UnauthorizedException>(outcome->error));
    }

    // Any other failure reaches them as a std::exception that still tells the cause.
    callers = {world.StartGetToken(), world.StartGetToken()};
    world.system.AdvanceTime(100);
    for (const auto& outcome : callers)
    {
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ("<another exception type>", MessageOf<UnauthorizedException>(outcome->error));
        try
        {
            std::rethrow_exception(outcome->error);
        }
        catch (const std::exception& error)
        {
            EXPECT_NE(std::string::npos, std::string(error.what()).find("connection reset"));
        }
    }

    // The old tokens stayed, and the stored failure is not handed to the next renewal.
    const Outcome next = world.GetToken();
    EXPECT_EQ("new", next.token);
    const auto calls = world.script->CallsOf("RefreshFilespaceToken");
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("refresh-old", calls[2].arguments[1]);
}

TEST(FilespaceTokensManagerTest, DestroyedManagerFailsWaitersAndDropsTheLateRenewal)
{
    TokensWorld world;
    world.Create(world.Tokens("old"));
    world.script->refreshFilespaceToken.Then(world.Tokens("late"), 1000);
    world.steady->now += 3500s;

    auto renewing = world.StartGetToken();
    auto firstWaiter = world.StartGetToken();
    auto secondWaiter = world.StartGetToken();
    world.system.RunUntilIdle();
    world.Inside([&world] { world.manager.reset(); });

    for (const auto& waiter : {firstWaiter, secondWaiter})
    {
        ASSERT_TRUE(waiter->error);
        EXPECT_EQ("No active session", MessageOf<InvalidSessionException>(waiter->error));
    }
    EXPECT_FALSE(renewing->Done());

    // The reply arrives after the manager is gone: nothing is written anywhere.
    world.system.AdvanceTime(1000);
    ASSERT_TRUE(renewing->error);
    EXPECT_EQ("No active session", MessageOf<InvalidSessionException>(renewing->error));
}

TEST(FilespaceTokensManagerTest, InvalidationSendsTheAccessTokenAndNeverThrows)
{
    TokensWorld world;
    world.script->invalidateFilespaceToken.Then(WebServiceTest::Done{})
        .AlwaysFail(std::runtime_error("web service down"));

    world.Create(world.Tokens(""));
    world.Inside([&world] { world.manager->InvalidateFilespaceTokenSafe(); });
    EXPECT_TRUE(world.script->CallsOf("InvalidateFilespaceToken").empty());

    world.Create(world.Tokens("live"));
    bool returned = false;
    world.Inside([&world, &returned] {
        world.manager->InvalidateFilespaceTokenSafe();
        world.manager->InvalidateFilespaceTokenSafe();
        returned = true;
    });
    EXPECT_TRUE(returned);
    const auto calls = world.script->CallsOf("InvalidateFilespaceToken");
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ((std::vector<std::string>{"workspace-1", "live"}), calls[0].arguments);
    // The tokens are kept.
    EXPECT_EQ("live", world.GetToken().token);
}
