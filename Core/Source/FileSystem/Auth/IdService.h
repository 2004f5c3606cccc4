#pragma once

namespace Auth {

struct LoginEnvironmentData;

// The identity service of a login: what the client learnt about its environment when it logged
// in. Served by the identity-service actor.
class IdService
{
public:
    virtual ~IdService() = default;

    // The login environment of the current login.
    virtual LoginEnvironmentData GetLoginEnvironmentData() const = 0;
};

} // namespace Auth
