/*
 * Creates cipher contexts already owned by a smart pointer, throwing rather than returning null.
 */
#include "Crypto/OpenSslHandles.h"

#include "Crypto/OpenSslError.h"

CipherContextPtr NewCipherContext()
{
    CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!context)
    {
        THROW_OPENSSL_ERROR("EVP_CIPHER_CTX_new");
    }
    return context;
}
