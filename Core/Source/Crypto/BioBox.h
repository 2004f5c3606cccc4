#pragma once

#include "Common/Buffers/MutableBuffer.h"
#include "Crypto/OpenSslHandles.h"

#include <string_view>

// An owned OpenSSL memory BIO, the channel of every PEM conversion of the crypto layer: either
// a writable BIO whose memory is wiped when it is freed (private keys pass through it), or a
// read-only BIO over bytes that the caller keeps alive for the BioBox's lifetime (no copy).
// Not thread-safe: one user at a time.
class BioBox
{
public:
    // A new writable BIO. Throws CryptoException "BIO_new failed: <error>".
    BioBox();

    // A read-only BIO over `text`, which must outlive the BioBox. Throws CryptoException
    // "BIO_new_mem_buf failed: <error>", and "bad numeric conversion: positive overflow" above
    // 2^31 - 1 bytes.
    explicit BioBox(std::string_view text);

    BioBox(const BioBox&) = delete;
    BioBox& operator=(const BioBox&) = delete;

    // Replaces the BIO held so far (freeing it) by a new writable one or one over `text`; throws
    // as the constructors, leaving the BioBox empty.
    void NewBuffer();
    void NewBuffer(std::string_view text);

    // The bytes pending in the BIO, read in one go. Throws CryptoException "BIO_read failed:
    // <error>". An empty BIO gives an empty buffer.
    MutableBuffer ReadAll() const;

    BIO* Get() const { return m_bio.get(); }

private:
    BioPtr m_bio;
};
