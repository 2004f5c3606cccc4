// The password-based key derivation against the library's own call, in one run, for the hashes
// the logins (SHA-512) and the protected private keys (SHA-256) use: the time of 10,000 rounds.

#include "Crypto/Pbkdf2.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <string>

namespace Pbkdf2BenchLocal {

constexpr int Rounds = 10000;
const std::string Salt(16, 's');

const CryptoHash& HashOf(int which)
{
    static const CryptoHash sha256("SHA256", EVP_sha256(), 32);
    return which == 256 ? sha256 : CryptoHash::Sha512();
}

void BM_Pbkdf2(benchmark::State& state)
{
    const Pbkdf2 pbkdf2(HashOf(static_cast<int>(state.range(0))));
    const SecureString secret("correct horse battery staple");
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(pbkdf2.Digest(secret, Salt, Rounds, -1));
    }
}

void BM_LibraryPbkdf2(benchmark::State& state)
{
    const CryptoHash& hash = HashOf(static_cast<int>(state.range(0)));
    const std::string secret("correct horse battery staple");
    std::string output(static_cast<std::size_t>(hash.GetSize()), '\0');
    for (auto _ : state)
    {
        PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()),
                          reinterpret_cast<const unsigned char*>(Salt.data()),
                          static_cast<int>(Salt.size()), Rounds, hash.GetDigest(), hash.GetSize(),
                          reinterpret_cast<unsigned char*>(output.data()));
        benchmark::DoNotOptimize(output.data());
    }
}

BENCHMARK(BM_Pbkdf2)->Arg(512)->Arg(256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryPbkdf2)->Arg(512)->Arg(256)->Unit(benchmark::kMillisecond);

} // namespace Pbkdf2BenchLocal
