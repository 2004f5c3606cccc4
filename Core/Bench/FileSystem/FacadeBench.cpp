// The facade's fixed cost per call: FileExists through the facade from a plain thread against
// the same call as a bare external query to the same actor, and against the least a blocking
// cross-thread answer costs (a std::promise handed to another thread, its std::future awaited);
// with tracing off and on. Then 1 to 16 threads calling at once through one facade, and the
// statistics counting alone under its spin lock against the same wrapper over a std::mutex.
// The actor is the recording fake of the tests with nothing programmed: it writes the call down
// and answers false; the facade and the bare query pay that alike.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Client/FacadeOpTrace.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Client/FileSystemFacadeStats.h"
#include "FileSystem/FacadeBenchRig.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace FacadeBenchLocal {

// Clears the fake's record now and then, so that a long run does not grow it without end.
constexpr int clearEvery = 4096;

using Rig = FacadeBenchRig;

void SetTracing(bool on)
{
    if (on)
    {
        EventTracerManager::Enable();
        EventTracerManager::StartTracer(FacadeOpTrace::TracerName);
    }
    else
    {
        EventTracerManager::Disable();
    }
}

// Answers promises handed to it on its own thread.
class Answerer
{
public:
    Answerer()
        : thread([this] { Run(); })
    {}
    ~Answerer()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        thread.join();
    }

    void Hand(std::promise<bool> promise)
    {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(promise));
        }
        wake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock lock(mutex);
        while (true)
        {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty())
            {
                return;
            }
            std::promise<bool> promise = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            promise.set_value(false);
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::promise<bool>> queue;
    bool stopping = false;
    std::thread thread;
};

std::unique_ptr<Rig> sharedRig;

FacadeStatistics<SpinLock> spinStats;
FacadeStatistics<std::mutex> mutexStats;

template <typename Stats>
void CountOperations(benchmark::State& state, Stats& stats)
{
    std::uint32_t code = static_cast<std::uint32_t>(state.thread_index());
    for (auto _ : state)
    {
        code = (code + 1) % 21;
        stats.Begin(code);
        stats.End(code, 1200, false);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace FacadeBenchLocal

static void BM_FacadeFileExists(benchmark::State& state)
{
    FacadeBenchLocal::Rig rig;
    FacadeBenchLocal::SetTracing(state.range(0) != 0);
    int calls = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(rig.facade->FileExists("docs/a.txt"));
        if (++calls % FacadeBenchLocal::clearEvery == 0)
        {
            rig.fake->ClearCalls();
        }
    }
    FacadeBenchLocal::SetTracing(false);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacadeFileExists)->ArgName("tracing")->Arg(0)->Arg(1)->UseRealTime();

static void BM_BareExternalQueryFileExists(benchmark::State& state)
{
    FacadeBenchLocal::Rig rig;
    const boost::filesystem::path path("docs/a.txt");
    int calls = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            ExternalQuery<>::AwaitCall(0, rig.fileSystem, &FileSystem::FileExists, path));
        if (++calls % FacadeBenchLocal::clearEvery == 0)
        {
            rig.fake->ClearCalls();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareExternalQueryFileExists)->UseRealTime();

static void BM_PromiseFutureHandOff(benchmark::State& state)
{
    FacadeBenchLocal::Answerer answerer;
    for (auto _ : state)
    {
        std::promise<bool> promise;
        std::future<bool> future = promise.get_future();
        answerer.Hand(std::move(promise));
        benchmark::DoNotOptimize(future.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PromiseFutureHandOff)->UseRealTime();

// Threads calling through one facade at once.
static void BM_FacadeFileExistsThreads(benchmark::State& state)
{
    if (state.thread_index() == 0)
    {
        FacadeBenchLocal::sharedRig = std::make_unique<FacadeBenchLocal::Rig>();
    }
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(FacadeBenchLocal::sharedRig->facade->FileExists("docs/a.txt"));
        if (state.thread_index() == 0 && state.iterations() % FacadeBenchLocal::clearEvery == 0)
        {
            FacadeBenchLocal::sharedRig->fake->ClearCalls();
        }
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0)
    {
        FacadeBenchLocal::sharedRig.reset();
    }
}
BENCHMARK(BM_FacadeFileExistsThreads)->ThreadRange(1, 16)->UseRealTime();

// The statistics of one operation (start and end) under the spin lock and under a mutex.
static void BM_CountersSpinLock(benchmark::State& state)
{
    FacadeBenchLocal::CountOperations(state, FacadeBenchLocal::spinStats);
}
BENCHMARK(BM_CountersSpinLock)->ThreadRange(1, 16)->UseRealTime();

static void BM_CountersMutex(benchmark::State& state)
{
    FacadeBenchLocal::CountOperations(state, FacadeBenchLocal::mutexStats);
}
BENCHMARK(BM_CountersMutex)->ThreadRange(1, 16)->UseRealTime();
