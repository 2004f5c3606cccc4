#pragma once

// Thin forwarders to the RSA key helper for the filespace-initialisation code, which works with a
// principal's key as a PEM text.

#include "Common/BasicTypes/SecureString.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "Crypto/RSACryptoHelper.h"

#include <memory>
#include <string>

// A helper over an unprotected PEM private key, of the version's padding. Throws CryptoException
// when the text is not a readable private key.
inline std::unique_ptr<RSACryptoHelper>
MakeRsaCryptoHelperFromPrivateKey(const std::string& privateKey, FilespaceVersion version)
{
    return RSACryptoHelper::Create(privateKey, version);
}

// The same from a wiping string.
inline std::unique_ptr<RSACryptoHelper>
MakeRsaCryptoHelperFromPrivateKey(const SecureString& privateKey, FilespaceVersion version)
{
    return RSACryptoHelper::Create(privateKey, version);
}

// One block's Base64 text. Throws as RSACryptoHelper::Encrypt.
inline std::string RsaEncrypt(const RSACryptoHelper& helper, const std::string& text)
{
    return helper.Encrypt(text);
}

// One block's plaintext. Throws as RSACryptoHelper::Decrypt.
inline std::string RsaDecrypt(const RSACryptoHelper& helper, const std::string& block)
{
    return helper.Decrypt(block);
}

// Bytes of any length as a tuple of blocks. Throws as RSACryptoBase::EncryptToTuple.
inline Tuple RsaEncryptToTuple(const RSACryptoHelper& helper, const ConstTuple& plaintext)
{
    return RSACryptoBase::EncryptToTuple(helper, plaintext);
}
