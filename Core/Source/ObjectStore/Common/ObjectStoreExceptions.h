#pragma once

// Object-store failures. Each carries whether the same operation may succeed when tried again;
// the retry policy of a filespace decides from it whether to retry.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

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

class ObjectStoreInaccessibleException : public ObjectStoreException
{
public:
    ObjectStoreInaccessibleException()
        : ObjectStoreException("Object store is not accessible.", true)
    {}
};

class BucketNotFoundException : public ObjectStoreException
{
public:
    BucketNotFoundException()
        : ObjectStoreException("Bucket not found!", true)
    {}
};

class ObjectStoreOperationCancelledException : public ObjectStoreException
{
public:
    ObjectStoreOperationCancelledException()
        : ObjectStoreException("Operation was cancelled!", true)
    {}
};

// An operation that could not complete because an operation it depended on failed; it holds
// that operation's error.
class DependentOperationException : public ObjectStoreException
{
public:
    explicit DependentOperationException(std::exception_ptr dependency)
        : ObjectStoreException("Dependent IO operation failure", true)
        , dependency(std::move(dependency))
    {}

    // The failure of the operation depended on; null when unknown.
    const std::exception_ptr& GetDependency() const { return dependency; }

private:
    std::exception_ptr dependency;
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
