#pragma once

// The form of an object-store actor that a filespace opened read-only uses: the wrapped store
// class itself (same interfaces, same constructor arguments) with every operation that would
// change the object store refused on the actor, before any request is made. Meant for the stores
// the object-store builder creates (MemObjectStore, S3Store, AzureStore).

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <string>
#include <type_traits>

template <typename ObjectStoreClass>
class ReadOnlyObjectStore : public ObjectStoreClass
{
    static_assert(std::is_base_of_v<ObjectStore, ObjectStoreClass>,
                  "Only an object store has a read-only form");

public:
    using ObjectStoreClass::ObjectStoreClass;

    // The five writes: each throws ObjectStoreAccessException (retriable) naming itself,
    // whatever its arguments, and changes nothing.
    void CreateBucket(const std::string&, const std::string&) override
    {
        ForbiddenOperation(OperationName(__PRETTY_FUNCTION__));
    }
    void EmptyBucket(const std::string&) override
    {
        ForbiddenOperation(OperationName(__PRETTY_FUNCTION__));
    }
    void DeleteBucket(const std::string&, const std::string&) override
    {
        ForbiddenOperation(OperationName(__PRETTY_FUNCTION__));
    }
    void PutObject(const std::string&, const std::string&, MemRange,
                   ObjectStoreRetryStrategy) override
    {
        ForbiddenOperation(OperationName(__PRETTY_FUNCTION__));
    }
    void DeleteObject(const std::string&, const std::string&) override
    {
        ForbiddenOperation(OperationName(__PRETTY_FUNCTION__));
    }

    // Throws ObjectStoreAccessException "<operation> is forbidden when accessing the object store
    // in read-only mode.".
    [[noreturn]] static void ForbiddenOperation(const std::string& operation)
    {
        THROW_EXCEPTION(ObjectStoreAccessException(
            operation + " is forbidden when accessing the object store in read-only mode."));
    }

private:
    // "CreateBucket" of "void ReadOnlyObjectStore<...>::CreateBucket(...) [with ...]".
    static std::string OperationName(const char* signature)
    {
        return StripQualifier(MakeProfilerName(signature));
    }
};
