#pragma once

#include "Actors/ActorRef.h"

#include <string>

namespace Auth::V6 {

// The control side of the in-process principal manager, reached by method calls.
class PrincipalManagerProxyMockControl
{
public:
    virtual ~PrincipalManagerProxyMockControl() = default;

    // The service actor the proxy machinery addresses ("DummyService").
    virtual ActorRef GetAddressedService() = 0;

    // The name of the user whose records ListLoginItems returns; replaces the stored one.
    virtual void SetLoginName(const std::string& name) = 0;
};

} // namespace Auth::V6
