#pragma once

#include <memory>

class ActorRefBase;

namespace Auth {

// Registration of the actors that the identity service tells of changed principal cryptos
// (through their CryptoChangeObserver interface).
class CryptoChangeObservable
{
public:
    virtual ~CryptoChangeObservable() = default;

    // Appends the observer unless the very same reference object is registered already.
    virtual void RegisterCryptoChangeObserver(const std::shared_ptr<ActorRefBase>& observer) = 0;

    // Removes every entry that is the very same reference object; unknown ones change nothing.
    virtual void DeregisterCryptoChangeObserver(const std::shared_ptr<ActorRefBase>& observer) = 0;
};

} // namespace Auth
