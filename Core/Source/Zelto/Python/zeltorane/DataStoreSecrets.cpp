/*
 * Encrypts a secret key into one tuple for each of two recipients, and turns one such tuple back
 * into the secret. Both directions use a plain tuple whose element 0 is the secret, so the layout
 * must change in both together. That tuple is wiped on success and on failure.
 */
#include "Zelto/Python/zeltorane/DataStoreSecrets.h"

#include "Common/Buffers/MemRange.h"
#include "Crypto/RSACryptoBase.h"

#include <openssl/crypto.h>

namespace DataStoreSecretsLocal {

// Tuples keep their bytes in an ordinary buffer: the plain secret must not outlive its use there.
void Wipe(Tuple& plain)
{
    if (plain.GetSize() != 0)
    {
        // OPENSSL_cleanse is used because a plain memset on a buffer about to be freed may be
        // optimised away.
        OPENSSL_cleanse(const_cast<char*>(plain.GetData()), plain.GetSize());
    }
}

Tuple EncryptFor(const RSACryptoBase& crypto, const ConstTuple& plain)
{
    return RSACryptoBase::EncryptToTuple(crypto, plain);
}

} // namespace DataStoreSecretsLocal

EncryptedSecretKey EncryptSecretKey(const RSACryptoBase& hub, const RSACryptoBase& admins,
                                    const SecureString& secretKey)
{
    using namespace DataStoreSecretsLocal;
    Tuple plain;
    plain.AppendAdaptive(TupleElement::FromText(MemRange(secretKey.data(), secretKey.size())));
    try
    {
        // If either encryption throws, neither copy is returned.
        EncryptedSecretKey encrypted{EncryptFor(hub, plain), EncryptFor(admins, plain)};
        Wipe(plain);
        return encrypted;
    }
    catch (...)
    {
        Wipe(plain);
        throw;
    }
}

SecureString DecryptSecretKey(const RSACryptoBase& crypto, const ConstTuple& encrypted)
{
    using namespace DataStoreSecretsLocal;
    Tuple plain = RSACryptoBase::DecryptFromTuple(crypto, encrypted);
    try
    {
        // The range refers to bytes inside plain, so the secret must be built before the wipe.
        const MemRange text = plain.Get(0).AsMemRange();
        SecureString secret(text.GetData(), text.GetSize());
        Wipe(plain);
        return secret;
    }
    catch (...)
    {
        Wipe(plain);
        throw;
    }
}
