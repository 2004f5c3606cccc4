#pragma once

#include "Actors/PromiseMessage.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

class Actor;

// A counting semaphore for the calls of one actor (its context). Waiters are served strictly in
// arrival order: one that wants more units than are available holds back every later waiter.
// The optional depletion callback runs whenever a take leaves exactly 0 units available. Used
// only from tasks of the context actor; not thread-safe.
class Semaphore
{
public:
    // `context` null binds it to the actor of CurrentActor() (InternalErrorException outside an
    // actor task).
    Semaphore(Actor* context, std::uint64_t units, std::function<void()> onDepleted = {});

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Takes n units, waiting in line when fewer are available or others wait already; the units
    // are taken on the waiter's behalf before it is woken. Throws what RejectWaiting gave, and
    // ActorStoppedException when the actor stopped while waiting.
    void AwaitAcquire(std::uint64_t n);

    // Never waits: with waiters present nothing is available (0). Takes n units when available;
    // with fewer available takes them all when `partial` is set. Returns the units taken.
    std::uint64_t TryAcquire(std::uint64_t n, bool partial);

    // Returns n units and wakes waiters in order while the oldest one's units are available.
    void Release(std::uint64_t n);

    // Wakes every waiter with the exception, wrapped with this function's signature; returns
    // how many there were.
    template <typename T>
    std::uint64_t RejectWaiting(T exception)
    {
        return RejectWaitingWith(std::make_exception_ptr(
            ExceptionWrapper<T>(std::move(exception), __PRETTY_FUNCTION__, __FILE__, __LINE__)));
    }

    std::uint64_t GetAvailable() const { return m_available; }
    bool HasWaiters() const { return !m_waiters.empty(); }

private:
    struct Waiter
    {
        std::uint64_t units;
        std::unique_ptr<Promise<void>> promise;
    };

    void Take(std::uint64_t n);
    std::uint64_t RejectWaitingWith(const std::exception_ptr& error);

    Actor* m_context;
    std::uint64_t m_available;
    std::function<void()> m_onDepleted;
    std::deque<Waiter> m_waiters;
};
