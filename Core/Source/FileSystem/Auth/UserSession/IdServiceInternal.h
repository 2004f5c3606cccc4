#pragma once

#include <cstdint>

namespace Auth {

// The timer message that the identity service sends itself to refresh the principal cryptos.
class IdServiceInternal
{
public:
    virtual ~IdServiceInternal() = default;

    // One refresh of the chain `generation`; a message of an ended chain does nothing.
    virtual void OnRefreshPrincipalCryptos(std::uint64_t generation) = 0;
};

} // namespace Auth
