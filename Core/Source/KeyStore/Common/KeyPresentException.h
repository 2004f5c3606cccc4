#pragma once

#include <stdexcept>
#include <string>

// A commit refused because a key its batch required absent was present (TupleWriteBatch::
// RequireAbsent); nothing of the batch was written.
class KeyPresentException : public std::runtime_error
{
public:
    KeyPresentException()
        : std::runtime_error("A key the batch required absent is present.")
    {}
};
