// Starting and stopping the in-memory filespace (MemFileSystemClient::Start then Stop, from a
// plain thread on a two-thread actor system) against the floor of the same work done bare:
// one RSA-2048 key generation with OpenSSL's EVP interface (the start makes the server
// side's key pair) plus as many creations and stops of an actor that does nothing as the
// filespace has actors (eleven). Both sides run alternately in one loop (see
// Metadata/AlternatingRatio.h); "ratio" is the filespace's time over the floor's. What the ratio
// holds beyond the floor: the root user's creation and login (its key pair and password hashing),
// the metadata store's and configuration manager's starts, the file-system actor's start and the
// facade.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "FileSystem/Client/MemFileSystemClient.h"
#include "Metadata/AlternatingRatio.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace MemFileSystemClientBenchLocal {

// The global key store, "FileStore", "OSXHost", "ClientConfigManager", "EmptyFileLockingClient",
// "IdServiceActor", "DummyService", "PrincipalManagerProxyMock", "AuthInitializer",
// "UserSessionActor" and "FileSystem".
constexpr int FilespaceActorCount = 11;

class IdleActor : public CallableActor<>
{};

void GenerateRsa2048(benchmark::State& state)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), 2048) <= 0 ||
        EVP_PKEY_keygen(context.get(), &key) <= 0)
    {
        state.SkipWithError("RSA key generation failed");
    }
    EVP_PKEY_free(key);
}

void StartAndStopInMemoryFilespace(benchmark::State& state)
{
    const ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    const ScopedFilespaceVersion filespace(FilespaceVersion::V10);
    ActorSystem system(std::make_unique<ClientDispatcher>(2));
    {
        MemFileSystemClientParams params;
        params.actorSystem = &system;
        params.fileSystemName = "Bench.zelto";
        MemFileSystemClient client(std::move(params));
        MetadataBench::RunRatio(
            state, "memfs_start_stop", "rsa_keygen_and_actors",
            [&] {
                client.Start(Auth::UserCredentials(), StartOptions());
                if (client.GetFileSystem() == nullptr)
                {
                    state.SkipWithError("no facade after the start");
                }
                client.Stop();
            },
            [&] {
                GenerateRsa2048(state);
                for (int i = 0; i < FilespaceActorCount; ++i)
                {
                    const ActorRef actor =
                        system.CreateActorOf(system.GetDefaultDispatcher(), "Idle",
                                             [] { return std::make_unique<IdleActor>(); });
                    system.StopActor(actor, 30);
                }
            });
    }
    system.Stop(30);
}

BENCHMARK(StartAndStopInMemoryFilespace)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace MemFileSystemClientBenchLocal
