#pragma once

#include <cstdint>

// The cache stage's liveness flag, shared (through a shared_ptr) by the stage, its accessor, the
// prefetch manager and every remote request. It reads live from the stage's Open to its Close;
// every Open makes a fresh one, so work begun under an earlier opening keeps reading closed. Work
// that resumes after a suspension tests it first and, when closed, stops without touching the
// cache's state. Used on the store actor only.
class LiveState
{
public:
    static constexpr std::uint8_t Closed = 0;
    static constexpr std::uint8_t Live = 1;

    bool IsLive() const noexcept { return state == Live; }

    // Called once by the stage's Close; never undone.
    void MarkClosed() noexcept { state = Closed; }

private:
    std::uint8_t state = Live;
};
