#pragma once

#include "Actors/ActorRef.h"
#include "Actors/Message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace boost::asio {
class io_context;
}

// A fixed set of threads that all run one Boost.Asio io loop. The loop keeps running while the
// pool is idle; handlers posted to it run on whichever pool thread picks them up.
class ThreadPool
{
public:
    // Starts `threadCount` threads; 0 picks the count automatically: AutomaticThreadCount of the
    // cores this process may use (UsableCores).
    // Throws what starting a thread throws, after stopping the threads already started.
    explicit ThreadPool(std::uint32_t threadCount);
    // Stops the loop and joins every thread; handlers not yet run are dropped.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // 80 % of the given threads, at least 4 and at most 16 (0 threads gives 4).
    static std::uint32_t AutomaticThreadCount(std::uint32_t hardwareThreads);

    // Makes every running loop return; threads are not joined.
    void Stop();

    // Stops the loop if it is still running and joins every thread. Thread-safe; idempotent.
    // Called from one of the pool's own threads it leaves that thread to finish by itself.
    void StopAndJoin();

    bool IsStopped() const;

    // What becomes of a delayed message that will never be sent.
    using Undeliverable = std::function<void(ActorRef target, std::unique_ptr<Message> message)>;

    // Thread-safe. Sends the message to the target with no sending host after the delay, on a
    // pool thread; a delay of 0 or less sends it at once on the calling thread. Once the delayed
    // messages are closed, a message with a delay goes to their `Undeliverable` handler at once.
    // A message still waiting when the loop stops without CloseDelayed is destroyed unsent.
    void SendDelayed(std::int64_t delayMs, ActorRef target, std::unique_ptr<Message> message);

    // Thread-safe; once. Hands every delayed message not yet sent, and every later one, to
    // `undeliverable` on the calling thread (later ones on the sender's), so that none is lost
    // without a word. The handler must outlive the pool.
    void CloseDelayed(Undeliverable undeliverable);

    // Callers that post to the loop include Boost.Asio themselves; the pool's users otherwise
    // do not pay for parsing it.
    boost::asio::io_context& GetIoContext();
    std::size_t GetThreadCount() const { return m_threads.size(); }

private:
    void Init(std::uint32_t threadCount);
    void ThreadMain();
    void Run();

    struct PendingMessage;
    struct Loop;

    // First, so that it goes last: the delayed messages' timers belong to its loop.
    std::unique_ptr<Loop> m_loop;
    std::vector<std::thread> m_threads;
    std::mutex m_delayedLock;
    std::unordered_map<PendingMessage*, std::shared_ptr<PendingMessage>> m_delayed;
    Undeliverable m_undeliverable; // set once the delayed messages are closed
};
