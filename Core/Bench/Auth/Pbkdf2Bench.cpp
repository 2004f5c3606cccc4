// The password-based key derivation of the web service's key chain against the bare library
// call, in one run: PBKDF2-HMAC-SHA-512 to a 32-byte key at the smallest and the largest
// iteration count a login accepts. Both sides run alternately in one loop (see
// Metadata/AlternatingRatio.h); "ratio" is ours over the library's.

#include "Crypto/CryptoHash.h"
#include "Crypto/Pbkdf2.h"
#include "Metadata/AlternatingRatio.h"

#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <string>

namespace Pbkdf2BenchLocal {

constexpr int KeyLength = 32;

void Pbkdf2Sha512(benchmark::State& state)
{
    const int iterations = static_cast<int>(state.range(0));
    const SecureString password("correct horse battery staple");
    const std::string salt(16, 's');
    const Pbkdf2 pbkdf2(CryptoHash::Sha512());
    unsigned char raw[KeyLength];
    MetadataBench::RunRatio(
        state, "Pbkdf2Digest", "PKCS5_PBKDF2_HMAC",
        [&] { benchmark::DoNotOptimize(pbkdf2.Digest(password, salt, iterations, KeyLength)); },
        [&] {
            benchmark::DoNotOptimize(PKCS5_PBKDF2_HMAC(
                password.data(), static_cast<int>(password.size()),
                reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                iterations, EVP_sha512(), KeyLength, raw));
            benchmark::ClobberMemory();
        });
}

BENCHMARK(Pbkdf2Sha512)->Arg(15000)->Unit(benchmark::kMillisecond);
BENCHMARK(Pbkdf2Sha512)->Arg(2100000)->Iterations(4)->Unit(benchmark::kMillisecond);

} // namespace Pbkdf2BenchLocal
