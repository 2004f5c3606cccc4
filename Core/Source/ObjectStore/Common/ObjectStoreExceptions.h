#pragma once

// Object-store failures. Each carries whether the same operation may succeed when tried again;
// the retry policy of a filespace decides from it whether to retry and whether the failure counts
// against the connection. Throw them through THROW_EXCEPTION with the bucket or key as extra
// argument where the thrower has one.

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

// The base of the family, also thrown as it is with the thrower's text and flag (for instance
// "Offline mode - cache full!", retriable). what() is the text given at construction.
class ObjectStoreException : public std::runtime_error
{
public:
    ObjectStoreException(const std::string& message, bool retriable)
        : std::runtime_error(message)
        , retriable(retriable)
    {}

    bool IsRetriable() const { return retriable; }

    // Whether the same operation may succeed when tried again.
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

class BucketNotEmptyException : public ObjectStoreException
{
public:
    BucketNotEmptyException()
        : ObjectStoreException("Bucket is not empty!", true)
    {}
};

// The connection broke under the operation. Not retriable under the policy: as its text says,
// the retry happens on a new connection, not through the error retry policy.
class ObjectStoreConnectionResetException : public ObjectStoreException
{
public:
    ObjectStoreConnectionResetException()
        : ObjectStoreException("Connection was reset, retrying on new connection.", false)
    {}
};

// The credentials were refused; the text is the thrower's (for instance "Invalid object store
// credentials or insufficient privileges").
class ObjectStoreAuthException : public ObjectStoreException
{
public:
    explicit ObjectStoreAuthException(const std::string& message)
        : ObjectStoreException(message, true)
    {}
};

// An operation the store's access mode forbids; the read-only wrapper gives the operation's name
// followed by " is forbidden when accessing the object store in read-only mode.".
class ObjectStoreAccessException : public ObjectStoreException
{
public:
    explicit ObjectStoreAccessException(const std::string& message)
        : ObjectStoreException(message, true)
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
