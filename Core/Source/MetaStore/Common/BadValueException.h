#pragma once

#include <stdexcept>

// A boxed key or value whose bytes are not well formed. Always thrown wrapped in ExceptionWrapper
// by the accessor that found the fault.
class BadValueException : public std::runtime_error
{
public:
    BadValueException()
        : std::runtime_error("Invalid tuple structure!")
    {}
};
