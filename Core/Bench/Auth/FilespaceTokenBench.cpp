// Handing out a valid filespace token (two clock readings, the due check and one secure copy)
// against a plain std::string copy of the same text, in one run. The manager belongs to an
// actor, so the loop runs as one call on that actor. Both sides run alternately in one loop
// (see Metadata/AlternatingRatio.h); "ratio" is ours over the plain copy.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "FileSystem/Auth/UserSession/Utils/FilespaceTokensManager.h"
#include "Metadata/AlternatingRatio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

namespace FilespaceTokenBenchLocal {

class TokenBenchRunner
{
public:
    virtual ~TokenBenchRunner() = default;
    virtual void Run(benchmark::State* state) = 0;
};

// A JWT-sized access token, valid for an hour.
Auth::FilespaceTokensData ValidTokens()
{
    Auth::FilespaceTokensData tokens;
    tokens.accessToken = SecureString(900, 't');
    tokens.accessTokenTtl = 3600;
    tokens.refreshToken = SecureString(64, 'r');
    tokens.refreshTokenTtl = 86400;
    tokens.receivedSteadyTime = std::chrono::steady_clock::now();
    tokens.receivedSystemTime =
        std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
    return tokens;
}

class TokenBenchActor : public CallableActor<TokenBenchRunner>
{
public:
    void Run(benchmark::State* state) override
    {
        // No web service: a valid token never reaches it.
        Auth::FilespaceTokensManager manager(ValidTokens(), nullptr, "workspace");
        const std::string plain(900, 't');
        MetadataBench::RunRatio(
            *state, "GetFilespaceToken", "string_copy",
            [&] { benchmark::DoNotOptimize(manager.GetFilespaceToken()); },
            [&] {
                std::string copy = plain;
                benchmark::DoNotOptimize(copy);
            });
    }
};

void GetValidFilespaceToken(benchmark::State& state)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(1));
    const ActorRef actor = system.CreateActorOf(system.GetDefaultDispatcher(), "IdServiceActor",
                                                [] { return std::make_unique<TokenBenchActor>(); });
    ExternalQuery<>::AwaitCall(0, actor, &TokenBenchRunner::Run, &state);
}

BENCHMARK(GetValidFilespaceToken)->UseRealTime();

} // namespace FilespaceTokenBenchLocal
