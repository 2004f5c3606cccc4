#pragma once

#include "Common/Thread/SpinLock.h"

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

template <typename Signature>
class CallbackSlot;

// A callback that may be replaced or cleared while a copy of it runs on another thread: the slot
// holds a shared pointer to the function under a SpinLock, and firing copies that pointer under
// the lock and calls the function after releasing it, so a running call keeps its function alive
// and a callback may set its own slot. An empty slot does nothing when fired. Thread-safe.
template <typename... Args>
class CallbackSlot<void(Args...)>
{
public:
    using Function = std::function<void(Args...)>;

    CallbackSlot() = default;

    // An empty function leaves the slot empty.
    explicit CallbackSlot(Function function) { Set(std::move(function)); }

    // Takes the source's lock to copy its pointer, then its own to store it.
    CallbackSlot(const CallbackSlot& other)
        : m_function(other.Get())
    {}

    CallbackSlot& operator=(const CallbackSlot& other)
    {
        Replace(other.Get());
        return *this;
    }

    // Replaces the function; an empty function clears the slot. The old function is released
    // outside the lock (its destruction may run arbitrary code), or later by a call still using it.
    void Set(Function function)
    {
        Replace(function ? std::make_shared<const Function>(std::move(function)) : nullptr);
    }

    void Clear() { Replace(nullptr); }

    // The current function, or null.
    std::shared_ptr<const Function> Get() const
    {
        std::lock_guard guard(m_lock);
        return m_function;
    }

    bool IsSet() const { return Get() != nullptr; }

    // Calls the current function, if any, outside the lock.
    template <typename... CallArgs>
    void operator()(CallArgs&&... args) const
    {
        const std::shared_ptr<const Function> function = Get();
        if (function)
        {
            (*function)(std::forward<CallArgs>(args)...);
        }
    }

private:
    void Replace(std::shared_ptr<const Function> function)
    {
        {
            std::lock_guard guard(m_lock);
            m_function.swap(function);
        }
    }

    mutable SpinLock m_lock;
    std::shared_ptr<const Function> m_function;
};
