#pragma once

#include <stdexcept>
#include <string>

// A request was dropped before it ran: it waited too long in a queue, or its queue went away.
class RequestDroppedException : public std::runtime_error
{
public:
    RequestDroppedException()
        : std::runtime_error("Dropped.")
    {}
    explicit RequestDroppedException(const std::string& message)
        : std::runtime_error(message)
    {}
};
