// The principal manager against the raw operations under it, in one run:
// - a new password's SCRAM record (fresh salt, PBKDF2-HMAC-SHA-512 with 210,000 rounds, the
//   client and stored keys, the stored key encrypted for the hub) against the bare
//   PKCS5_PBKDF2_HMAC of the same rounds;
// - a principal looked up by name among 10,000 and 100,000 principal records of the principal
//   cache (FindAllPrincipals: the records range, the case-folded match, the decoded key
//   material of the match) against a raw iteration of the same in-memory tuple store that only
//   touches every key and value.
// Both sides run alternately in one loop (see Metadata/AlternatingRatio.h); "ratio" is ours over
// the raw one. The principal cache lives in an actor, so that benchmark runs as one call on it.

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "ConfigManager/Client/ServerCryptoConfig.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/V6/ClientPrincipalCache.h"
#include "FileSystem/Auth/V6/ClientPrincipalManagerImpl.h"
#include "FileSystem/Auth/V6/CommonPrincipalManager.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Auth/V6/PrincipalManagerService/PrincipalManagerProxyMock.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "Metadata/AlternatingRatio.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

namespace PrincipalManagerBenchLocal {

using namespace Auth::V6;

// A logged-in nobody: the SCRAM record needs no session, the manager only a session to ask.
class NoSession : public Auth::SessionInfoProvider, public PrincipalManagerOwner
{
public:
    std::shared_ptr<Auth::LoggedInUser> GetLoggedInUser() const override { return nullptr; }
    std::shared_ptr<UserCryptoConfig> GetUserCryptoConfig() const override { return nullptr; }
    Auth::Principal GetPrincipal() const override { return {}; }
    bool IsAdmin() const override { return false; }
};

void MakeScramRecordAgainstPbkdf2(benchmark::State& state)
{
    NoSession session;
    ClientPrincipalManagerParams params;
    params.filespaceVersion = FilespaceVersion::V6;
    params.recordHelper = std::make_shared<const PrincipalKeyValueHelper>();
    params.sessionInfo = &session;
    params.owner = &session;
    params.serverCrypto =
        std::make_shared<ServerCryptoConfig>(MakeRsaCryptoHelper(FilespaceVersion::V6));
    const ClientPrincipalManagerImpl manager(params);
    const boost::uuids::uuid id = GenerateRandomUuid();
    const SecureString password("correct horse battery staple");
    const std::string salt(16, 's');
    unsigned char raw[64];
    MetadataBench::RunRatio(
        state, "MakeScramRecord", "PKCS5_PBKDF2_HMAC",
        [&] { benchmark::DoNotOptimize(manager.MakeScramRecord(id, password)); },
        [&] {
            benchmark::DoNotOptimize(PKCS5_PBKDF2_HMAC(
                password.data(), static_cast<int>(password.size()),
                reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                210000, EVP_sha512(), sizeof raw, raw));
            benchmark::ClobberMemory();
        });
}

BENCHMARK(MakeScramRecordAgainstPbkdf2)->Iterations(6)->Unit(benchmark::kMillisecond);

class LookupBenchRunner
{
public:
    virtual ~LookupBenchRunner() = default;
    virtual void Run(benchmark::State* state, std::uint32_t count) = 0;
};

class LookupBenchActor : public CallableActor<LookupBenchRunner>
{
public:
    explicit LookupBenchActor(ActorRef service)
        : service(std::move(service))
    {}

    void Run(benchmark::State* state, std::uint32_t count) override
    {
        const auto records = std::make_shared<const PrincipalKeyValueHelper>();
        // Key material of realistic shape, shorter than real keys to keep 100,000 records small.
        PrincipalCryptoData crypto;
        crypto.publicKey = std::string(128, 'p');
        crypto.passwordPrivateKey = std::string(256, 'k');
        const std::string escrow(256, 'e');
        crypto.escrowCipherText = MutableBuffer(MemRange(escrow.data(), escrow.size()));
        crypto.escrowIv = std::string(12, 'i');
        crypto.configKey = std::string(64, 'c');
        for (std::uint32_t n = 0; n < count; ++n)
        {
            AwaitCall(0, service, &RemotePrincipalManager::CreatePrincipal,
                      ConstKeyValue{records->MakePrincipalKey(GenerateRandomUuid()),
                                    records->MakePrincipalRecordValue("User" + std::to_string(n),
                                                                      crypto, Tuple(),
                                                                      Auth::UserPrincipalType, "")},
                      ConstKeyValue{}, NodeId(0));
        }
        ClientPrincipalCache cache(service, records);
        CommonPrincipalManager manager(records, NodeId(1), FilespaceVersion::V6);
        manager.SetPrincipalCache(&cache);
        cache.CheckLoaded();

        const std::string wanted = "user" + std::to_string(count / 2);
        MetadataBench::RunRatio(
            *state, "FindAllPrincipals", "raw_iteration",
            [&] {
                benchmark::DoNotOptimize(
                    manager.FindAllPrincipals(wanted, std::string(), Auth::UserPrincipalType));
            },
            [&] {
                std::uint64_t bytes = 0;
                for (auto record = cache.GetIterator(
                         KeyRangeQuery::FromRange(records->GetPrincipalRecordsRange()));
                     record->IsValid(); record->MoveNext())
                {
                    bytes += record->GetKey().GetSize() + record->GetValue().GetSize();
                }
                benchmark::DoNotOptimize(bytes);
            });
    }

private:
    const ActorRef service;
};

void FindAllPrincipalsAgainstRawIteration(benchmark::State& state)
{
    ActorSystem system(std::make_unique<ClientDispatcher>(1));
    const ActorRef service = CreatePrincipalManagerProxyMock(&system);
    const ActorRef actor =
        system.CreateActorOf(system.GetDefaultDispatcher(), "PrincipalLookupBench",
                             [&] { return std::make_unique<LookupBenchActor>(service); });
    ExternalQuery<>::AwaitCall(0, actor, &LookupBenchRunner::Run, &state,
                               static_cast<std::uint32_t>(state.range(0)));
}

BENCHMARK(FindAllPrincipalsAgainstRawIteration)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace PrincipalManagerBenchLocal
