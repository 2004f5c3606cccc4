/*
 * Turns OpenSSL failure codes into text, from the thread's error queue or from a certificate
 * verification result.
 */
#include "Crypto/OpenSslError.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <mutex>

namespace {

void LoadOpenSslErrorStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    });
}

} // namespace

std::string OpenSslErrorText()
{
    LoadOpenSslErrorStrings();
    // Read before the clear below, which would lose it; an empty queue gives 0, still formatted as
    // text.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    char text[256] = {};
    // Cuts longer text to 255 characters plus the terminator.
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

std::string CertificateErrorText(int errorCode)
{
    const char* text = X509_verify_cert_error_string(errorCode);
    if (text == nullptr)
    {
        return "unknown certificate verification error";
    }
    return text;
}
