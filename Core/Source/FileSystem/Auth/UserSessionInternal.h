#pragma once

#include "MetaStore/Common/MetaStoreRemoteUpdate.h"

#include <memory>

namespace Auth {

// What a user session sends to itself: a remote update whose handling is retried later.
class UserSessionInternal
{
public:
    virtual ~UserSessionInternal() = default;

    virtual void HandleRemoteUpdate(const std::shared_ptr<MetaStoreRemoteUpdate>& update) = 0;
};

} // namespace Auth
