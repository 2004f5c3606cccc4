#pragma once

#include "Actors/AnswerSpinHistory.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace boost::asio {
class io_context;
}

// How the transport's thread runs its I/O context. A frame the thread hands to a local actor is
// often answered within tens of microseconds, and the answer's write is then posted back to this
// thread. Asleep, the thread would make that write wait for the scheduler to wake it, which on a
// virtual machine's idle core costs as much as the actor's whole turn; so once a frame went to an
// actor, the thread keeps running ready handlers (network completions included) until a frame is
// handed over to be sent, for AnswerSpinTime at most, before it sleeps. It never spins on fewer
// than MinCoresToSpin cores, where it would hold the core the answering actor needs, nor while
// answers keep coming later than the spin (AnswerSpinHistory).
class TransportLoop
{
public:
    static constexpr std::chrono::microseconds AnswerSpinTime{50};
    static constexpr std::uint32_t MinCoresToSpin = 4;

    // Runs the context's handlers on the calling thread until the context is stopped; what a
    // handler throws propagates. REQUIRES: no other thread runs this loop at the same time.
    void Run(boost::asio::io_context& context);

    // REQUIRES: called on the thread in Run, from a handler: a received frame went to a local
    // actor, whose answer may follow. A send noted from here on counts as the answer, also one
    // noted before the spin begins: the thread then does not spin at all.
    void ExpectAnswer()
    {
        if (!m_answerExpected)
        {
            m_answerExpected = true;
            m_sendsBeforeAnswer = m_sends.load(std::memory_order_acquire);
        }
    }

    // Thread-safe: a frame was handed over to be sent.
    void NoteSend() { m_sends.fetch_add(1, std::memory_order_release); }

    // The loop that runs on the calling thread, from inside Run; null on any other thread.
    static TransportLoop* OnThisThread() { return t_current; }

    // REQUIRES: called on the thread in Run (OnThisThread). Runs `task` once the handlers that
    // are ready now have run (at most MaxHandlersBeforeDeferred of them), before the thread
    // waits for anything: a write started then carries what the actor threads handed over
    // while this thread read and delivered a burst of frames, where at once it would carry one.
    // Tasks still deferred when Run returns are destroyed without running.
    void Defer(std::function<void()> task) { m_deferred.push_back(std::move(task)); }

    static constexpr int MaxHandlersBeforeDeferred = 64;

    // REQUIRES: called on the thread in Run. Whether a write defers itself: only while deferred
    // writes gain frames. Each costs a look at the sockets first, which a lone call in flight,
    // whose write nothing joins, would pay on every write; so after a few writes that gained
    // nothing in a row, writes begin at once, deferring again on every few to notice when bursts
    // come back (the same rule as the spin's, AnswerSpinHistory).
    bool ShouldDeferWrite() { return m_writeHistory.ShouldSpin(); }
    // `gained`: frames joined the write while it was deferred.
    void RecordDeferredWrite(bool gained) { m_writeHistory.Record(gained); }

    // Spins that saw a send, and spins in all, since construction; for tests.
    std::uint64_t GetCaughtSpins() const { return m_caught.load(std::memory_order_relaxed); }
    std::uint64_t GetSpins() const { return m_spins.load(std::memory_order_relaxed); }

private:
    // True when the sends counted differ from `seen` before the spin time passed or the context
    // stopped.
    bool SpinForSend(boost::asio::io_context& context, std::uint32_t seen);

    // Runs the ready handlers (up to MaxHandlersBeforeDeferred), then the deferred tasks.
    void RunReadyThenDeferred(boost::asio::io_context& context);

    static thread_local TransportLoop* t_current;
    std::vector<std::function<void()>> m_deferred;
    std::atomic<std::uint32_t> m_sends{0};
    bool m_answerExpected = false;
    std::uint32_t m_sendsBeforeAnswer = 0; // m_sends when the first frame since the spin went
    AnswerSpinHistory m_history;
    AnswerSpinHistory m_writeHistory;
    std::atomic<std::uint64_t> m_spins{0};
    std::atomic<std::uint64_t> m_caught{0};
};
