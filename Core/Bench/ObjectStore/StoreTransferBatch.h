#pragma once

// The store side of the object-store benchmarks: one batch of `inFlight` PutObject or GetObject
// calls of `size` bytes each through a store actor, sent from the benchmark's thread, which
// waits for every answer. Each slot writes key "bench-<size>-<slot>" and reads into memory of
// its own, kept across batches.

#include "Actors/ActorRef.h"
#include "Common/Buffers/BasicMutableBuffer.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "Support/Actors/CallFromTest.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

inline std::string BenchObjectKey(std::size_t size, int slot)
{
    return "bench-" + std::to_string(size) + "-" + std::to_string(slot);
}

class StoreTransferBatch
{
public:
    StoreTransferBatch(ActorRef store, std::string bucket, std::size_t size, int inFlight)
        : m_store(std::move(store))
        , m_bucket(std::move(bucket))
        , m_size(size)
        , m_data(size, 'd')
        , m_memory(inFlight, std::vector<char>(size))
    {
        for (auto& bytes : m_memory)
        {
            m_buffers.push_back(std::make_unique<BasicMutableBuffer>(bytes.data(), bytes.size()));
        }
    }

    void Run(bool upload)
    {
        const int inFlight = static_cast<int>(m_buffers.size());
        if (upload)
        {
            std::vector<std::future<void>> calls;
            for (int slot = 0; slot < inFlight; ++slot)
            {
                calls.push_back(ActorsTest::SendCall(
                    0, m_store, &ObjectStore::PutObject, m_bucket, BenchObjectKey(m_size, slot),
                    MemRange(m_data.data(), m_data.size()), ObjectStoreRetryStrategy::None));
            }
            for (auto& call : calls)
            {
                call.get();
            }
            return;
        }
        std::vector<std::future<MemRange>> calls;
        for (int slot = 0; slot < inFlight; ++slot)
        {
            calls.push_back(ActorsTest::SendCall(
                0, m_store, &ObjectStore::GetObject, m_bucket, BenchObjectKey(m_size, slot),
                m_buffers[slot].get(), std::uint64_t(0), GetObjectOptions{}));
        }
        for (auto& call : calls)
        {
            benchmark::DoNotOptimize(call.get());
        }
    }

private:
    ActorRef m_store;
    std::string m_bucket;
    std::size_t m_size;
    std::string m_data;
    std::vector<std::vector<char>> m_memory;
    std::vector<std::unique_ptr<BasicMutableBuffer>> m_buffers;
};

// Runs the store's batch and the plain batch alternately in each iteration, so both see the same
// peer and load, and reports both throughputs and their ratio (plain time over store time: 1.0
// means the store adds nothing).
template <typename StoreBatch, typename PlainBatch>
void MeasureAlternately(benchmark::State& state, StoreBatch& store, PlainBatch& plain, bool upload,
                        int inFlight, std::size_t size)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration storeTime{};
    Clock::duration plainTime{};
    for (auto _ : state)
    {
        const auto start = Clock::now();
        store.Run(upload);
        const auto middle = Clock::now();
        plain.Run(upload);
        storeTime += middle - start;
        plainTime += Clock::now() - middle;
    }
    const double bytes = static_cast<double>(state.iterations()) * inFlight * size;
    const auto megabytesPerSecond = [bytes](Clock::duration time) {
        return bytes / std::chrono::duration<double>(time).count() / 1e6;
    };
    state.counters["store_MBps"] = megabytesPerSecond(storeTime);
    state.counters["curl_MBps"] = megabytesPerSecond(plainTime);
    state.counters["ratio"] =
        std::chrono::duration<double>(plainTime) / std::chrono::duration<double>(storeTime);
}
