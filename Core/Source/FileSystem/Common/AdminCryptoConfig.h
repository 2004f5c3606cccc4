#pragma once

#include "Actors/ActorRef.h"
#include "Common/Tuple/Tuple.h"

#include <memory>

class RSACryptoBase;

// The key of the filespace's admin group, held by a user who belongs to that group; opens the
// values encrypted for the administrators.
class AdminCryptoConfig
{
public:
    explicit AdminCryptoConfig(std::shared_ptr<RSACryptoBase> crypto);

    // The plaintext of a tuple of RSA-encrypted blocks. Throws as
    // RSACryptoBase::DecryptFromTuple.
    Tuple Decrypt(const ConstTuple& blocks) const;

private:
    std::shared_ptr<RSACryptoBase> crypto;
};

// Asks the identity service for the user's principal cryptos (suspending the calling actor's
// fiber, at the priority it runs at) and returns the admin group's key; empty when the user
// does not hold it. REQUIRES: runs inside an actor. Passes the call's exceptions on unchanged.
std::unique_ptr<AdminCryptoConfig> GetAdminCryptoConfig(ActorRef idService);
