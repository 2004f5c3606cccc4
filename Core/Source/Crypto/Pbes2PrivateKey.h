#pragma once

#include "Common/BasicTypes/SecureString.h"
#include "Crypto/OpenSslHandles.h"

#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string_view>

// PKCS#8 private keys protected by PBES2 (RFC 8018) with PBKDF2 over HMAC-SHA-1, -SHA-256 or
// -SHA-512 and AES-CBC, the scheme this project writes and the library writes by default, with
// the key derivation of Crypto/Pbkdf2.h: the library's own takes several times as long for the
// same rounds, and a protected key has 600,000 of them.

using X509SigPtr = std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG_free>>;

// Opens the PEM "ENCRYPTED PRIVATE KEY" in `text` with the passphrase, taken whole. Nothing
// (std::nullopt) when the text holds no such key or one of another scheme, which the library's
// reader is left to take; a null key when the passphrase does not open it or what it opens is
// not a private key. Leaves nothing on the library's error queue. Thread-safe.
std::optional<PKeyPtr> OpenPbes2PrivateKey(std::string_view text, const SecureString& passphrase);

// The key's PKCS#8 structure encrypted under `scheme` (a PBES2 algorithm made by
// PKCS5_pbe2_set_iv, whose salt and IV it takes) and the passphrase: what PKCS8_set0_pbe makes
// of them. Null when the library fails or the scheme is not one OpenPbes2PrivateKey reads; the
// scheme is copied, not taken.
X509SigPtr SealPbes2PrivateKey(const PKCS8_PRIV_KEY_INFO& info, const X509_ALGOR& scheme,
                               const SecureString& passphrase);
