#pragma once

#include <exception>

// The actor that was to run a call has stopped, or stopped while the caller waited.
class ActorStoppedException : public std::exception
{
public:
    const char* what() const noexcept override { return "ActorStoppedException"; }
};
