#pragma once

// Runs an action when a scope ends: undoes partial work, releases what a scope took. Movable, not
// copyable. An armed holder runs its action exactly once: at destruction, or when another holder
// is move-assigned to it.

#include <functional>

class ScopedAction
{
public:
    // Empty and disarmed: does nothing when it ends.
    ScopedAction() = default;

    // Armed with the action. An action that throws, or an empty action, ends the process
    // (std::terminate) when run from the destructor, because destructors do not throw.
    explicit ScopedAction(std::function<void()> action)
        : action(std::move(action))
        , armed(true)
    {}

    ScopedAction(ScopedAction&& other) noexcept
        : action(std::move(other.action))
        , armed(other.armed)
    {
        other.armed = false;
    }

    // Runs this holder's own action first when armed, then takes over the other's action and
    // armed flag and leaves the other disarmed. An exception of the action propagates to the
    // caller; this holder is then disarmed and has not taken the other's action.
    ScopedAction& operator=(ScopedAction&& other)
    {
        if (this != &other)
        {
            RunIfArmed();
            action = std::move(other.action);
            armed = other.armed;
            other.armed = false;
        }
        return *this;
    }

    ScopedAction(const ScopedAction&) = delete;
    ScopedAction& operator=(const ScopedAction&) = delete;

    ~ScopedAction() { RunIfArmed(); }

private:
    void RunIfArmed()
    {
        if (armed)
        {
            armed = false;
            std::function<void()> pending = std::move(action);
            action = nullptr;
            pending();
        }
    }

    std::function<void()> action;
    bool armed = false;
};
