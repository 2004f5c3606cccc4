#pragma once

#include <stdexcept>
#include <string>

// An actor mutex was unlocked while not locked, or a key without a mutex was released.
class MutexNotLockedException : public std::runtime_error
{
public:
    MutexNotLockedException()
        : std::runtime_error("The mutex is not locked.")
    {}
    explicit MutexNotLockedException(const std::string& message)
        : std::runtime_error(message)
    {}
};
