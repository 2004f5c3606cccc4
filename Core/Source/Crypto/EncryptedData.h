#pragma once

#include "Common/Buffers/MutableBuffer.h"

#include <string>
#include <string_view>

// A record encrypted by the record cipher: the ciphertext (as long as the plaintext) and the
// 12-byte IV it was encrypted with. It carries no authentication tag. Its byte form, stored as
// an opaque byte string and read by other clients, is the IV followed by the ciphertext, with no
// length field, no tag and no text encoding.
struct EncryptedData
{
    static constexpr std::size_t IvSize = 12;

    MutableBuffer ciphertext;
    std::string iv;

    // The byte form: iv followed by the ciphertext.
    std::string ToString() const;

    // Parses the byte form: the first 12 bytes are the IV, the rest (possibly nothing) the
    // ciphertext. Throws CryptoException "Encrypted data is too short" for fewer than 12 bytes.
    static EncryptedData FromString(std::string_view bytes);
};
