#pragma once

// Object-store failures. Each carries whether the same operation may succeed when tried again;
// the retry policy of a filespace decides from it whether to retry.

#include <stdexcept>
#include <string>

class ObjectStoreException : public std::runtime_error
{
public:
    ObjectStoreException(const std::string& message, bool retriable)
        : std::runtime_error(message)
        , retriable(retriable)
    {}

    bool IsRetriable() const { return retriable; }

private:
    bool retriable;
};

class ObjectNotFoundException : public ObjectStoreException
{
public:
    ObjectNotFoundException()
        : ObjectStoreException("Object not found!", false)
    {}
};

class ObjectStoreAccessDeniedException : public ObjectStoreException
{
public:
    ObjectStoreAccessDeniedException()
        : ObjectStoreException("Access denied!", true)
    {}
};

// Exists only to be injected by a debug point.
class ObjectStoreInjectedException : public ObjectStoreException
{
public:
    ObjectStoreInjectedException()
        : ObjectStoreException("Injected failure!", true)
    {}
};
