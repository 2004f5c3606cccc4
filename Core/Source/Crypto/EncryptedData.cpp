/*
 * Converts between an IV with its ciphertext and one flat byte string, split at a fixed offset.
 */
#include "Crypto/EncryptedData.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Crypto/CryptoException.h"

std::string EncryptedData::ToString() const
{
    std::string bytes;
    bytes.reserve(iv.size() + ciphertext.GetSize());
    // The IV must be exactly 12 bytes, or FromString would split elsewhere.
    bytes.append(iv);
    bytes.append(ciphertext.GetBegin(), ciphertext.GetSize());
    return bytes;
}

EncryptedData EncryptedData::FromString(std::string_view bytes)
{
    if (bytes.size() < IvSize)
    {
        THROW_EXCEPTION(CryptoException("Encrypted data is too short"), bytes.size());
    }
    EncryptedData data;
    data.iv.assign(bytes.substr(0, IvSize));
    // 30 bytes give 18 of ciphertext; exactly 12 give none.
    data.ciphertext = MutableBuffer(MemRange(bytes.data() + IvSize, bytes.size() - IvSize));
    return data;
}
