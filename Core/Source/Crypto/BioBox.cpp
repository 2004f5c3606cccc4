/*
 * Keeps one OpenSSL memory BIO, either growing or a view of the caller's bytes, and drains it into
 * a buffer sized by the pending count.
 */
#include "Crypto/BioBox.h"

#include "Crypto/OpenSslError.h"

#include <boost/numeric/conversion/cast.hpp>

BioBox::BioBox()
{
    NewBuffer();
}

BioBox::BioBox(std::string_view text)
{
    NewBuffer(text);
}

void BioBox::NewBuffer()
{
    m_bio.reset();
    // The secure-memory variant cleanses its buffer when freed.
    m_bio.reset(BIO_new(BIO_s_secmem()));
    if (!m_bio)
    {
        THROW_OPENSSL_ERROR("BIO_new");
    }
}

void BioBox::NewBuffer(std::string_view text)
{
    // Freed before the conversion that may throw, so a failure leaves no old BIO.
    m_bio.reset();
    const int length = boost::numeric_cast<int>(text.size());
    m_bio.reset(BIO_new_mem_buf(text.data(), length));
    if (!m_bio)
    {
        THROW_OPENSSL_ERROR("BIO_new_mem_buf");
    }
}

MutableBuffer BioBox::ReadAll() const
{
    const std::size_t pending = BIO_ctrl_pending(m_bio.get());
    MutableBuffer bytes(pending);
    // Reading an empty writable BIO returns -1, which would be taken for a failure below.
    if (pending == 0)
    {
        return bytes;
    }
    const int read = BIO_read(m_bio.get(), bytes.GetData(), boost::numeric_cast<int>(pending));
    if (read < 0)
    {
        THROW_OPENSSL_ERROR("BIO_read");
    }
    bytes.SetBufferSize(static_cast<std::size_t>(read));
    return bytes;
}
