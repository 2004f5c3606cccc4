#pragma once

#include <stdexcept>
#include <string>

// Conflicting changes that could not be reconciled. Thrown wrapped in ExceptionWrapper.
class ConflictException : public std::runtime_error
{
public:
    explicit ConflictException(const std::string& message)
        : std::runtime_error(message)
    {}
};
