#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"

#include <string>

// The interface through which the system uses RSA: one block at a time, as Base64 text.
// Implementations are thread-safe.
class RSACryptoBase
{
public:
    virtual ~RSACryptoBase() = default;

    // Encrypts at most GetMaxBlockSize() bytes into one block; returns its Base64 text (with
    // CR LF after every 72 characters). Throws CryptoException for a longer text.
    virtual std::string Encrypt(const std::string& text) const = 0;

    // Decrypts one block given as Base64 text (line breaks allowed). Throws CryptoException for
    // text that is not Base64 or a block that does not decrypt under this key, and
    // InvalidStateException when the implementation holds no private key.
    virtual std::string Decrypt(const std::string& block) const = 0;

    // The largest plaintext of one block.
    virtual int GetMaxBlockSize() const = 0;

    // Spreads bytes of any length over blocks: a tuple with one byte-range element per block of
    // at most GetMaxBlockSize() plaintext bytes, in order, each holding the Base64 text that
    // Encrypt returned. Empty input gives a tuple without elements. Throws as Encrypt.
    static Tuple EncryptToTuple(const RSACryptoBase& crypto, const ConstTuple& plaintext);

    // Joins the plaintexts of the blocks of such a tuple, in order, into the buffer of the
    // returned tuple (its view covering the whole buffer). Throws as Decrypt, and
    // std::runtime_error for an element that is not a byte-range or text element.
    static Tuple DecryptFromTuple(const RSACryptoBase& crypto, const ConstTuple& blocks);
};
