#pragma once

// A data store's secret key as the registry stores it: twice, once readable only by the hub and
// once only by the administrators' group, each as the adaptive tuple (secret as text) cut into
// RSA blocks of the crypto object (RSACryptoBase::EncryptToTuple). The plain forms built on the
// way are wiped before they are freed.

#include "Common/BasicTypes/SecureString.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"

class RSACryptoBase;

struct EncryptedSecretKey
{
    Tuple forHub;
    Tuple forAdmins;
};

// Throws what the crypto objects throw; nothing of the secret is in their texts.
EncryptedSecretKey EncryptSecretKey(const RSACryptoBase& hub, const RSACryptoBase& admins,
                                    const SecureString& secretKey);

// The secret of one stored copy, with the crypto object holding the matching private key.
SecureString DecryptSecretKey(const RSACryptoBase& crypto, const ConstTuple& encrypted);
