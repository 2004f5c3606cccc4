#pragma once

#include "ObjectStore/Common/ObjectStore.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <memory>
#include <string>

// Decides whether a failed object-store operation is tried again. One policy is shared by a
// filespace's scheduler; implementations hold no state and may be called from any thread.
class ObjectStore::ErrorRetryPolicy
{
public:
    virtual ~ErrorRetryPolicy() = default;

    virtual bool ShouldRetry(const ObjectStoreException& error) const = 0;
};

// Retries every failure: for providers whose errors are not known to carry a reliable flag.
class ObjectStore::RetryAllErrors : public ObjectStore::ErrorRetryPolicy
{
public:
    bool ShouldRetry(const ObjectStoreException& error) const override;
};

// Retries exactly the failures flagged retriable.
class ObjectStore::RetryOnlyRetriableErrors : public ObjectStore::ErrorRetryPolicy
{
public:
    bool ShouldRetry(const ObjectStoreException& error) const override;
};
