#include "Crypto/IVGenerator.h"

#include "Crypto/CryptoRandom.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace {

// A call into the random generator costs about a microsecond (provider lookup, locks, a DRBG
// generate call each time), more than half the cost of encrypting a 4 KiB block. IVs are drawn
// instead from a per-thread buffer that one call fills with the same generator's output for 256
// IVs: every IV is still 96 bits fresh from OpenSSL's DRBG, seeded from the operating system,
// each byte handed out once. IVs are public (they travel beside the ciphertext), so holding
// future ones in memory exposes nothing; keys never come from this buffer.
constexpr std::size_t IvsPerFill = 256;

// Bumped in a forked child: a child starts with a copy of its parent's buffer and would hand out
// the very IVs the parent hands out next.
std::atomic<std::uint64_t> forkGeneration{0};

void OnForkInChild()
{
    forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

struct IvBuffer
{
    unsigned char bytes[IvsPerFill * IVGenerator::IvSize];
    std::size_t used = sizeof(bytes);
    std::uint64_t generation = 0;
};

thread_local IvBuffer buffer;

void WatchForks()
{
    static const int registered = pthread_atfork(nullptr, nullptr, &OnForkInChild);
    (void)registered;
}

} // namespace

std::string IVGenerator::Generate() const
{
    WatchForks();
    const std::uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    if (buffer.used == sizeof(buffer.bytes) || buffer.generation != generation)
    {
        // Marked empty first: a failed fill leaves nothing behind to hand out.
        buffer.used = sizeof(buffer.bytes);
        FillCryptoRandom(buffer.bytes, sizeof(buffer.bytes));
        buffer.used = 0;
        buffer.generation = generation;
    }
    std::string iv(reinterpret_cast<const char*>(buffer.bytes + buffer.used), IvSize);
    buffer.used += IvSize;
    return iv;
}
