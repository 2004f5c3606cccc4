/*
 * Wraps an OpenSSL certificate: Create takes a reference, and the constructor reads version, key,
 * fingerprint and both names once, while serial, PEM and dump are produced on request. Texts are
 * printed into a BioBox and drained through ToText. Failures split two ways: a missing name,
 * serial or PEM throws, whereas an unreadable key, fingerprint or printed text comes back empty
 * with OpenSSL's error queue cleared.
 */
#include "Crypto/Certificate.h"

#include "Common/Utils/StringUtils.h"
#include "Crypto/BioBox.h"
#include "Crypto/OpenSslError.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <limits>
#include <string_view>

namespace {
std::string ToText(const MutableBuffer& bytes)
{
    return std::string(bytes.GetBegin(), bytes.GetSize());
}

// A missing name and a failed copy both end as a null pointer, so one check reports either under
// the caller's step.
Smart_X509_Name CopyName(Borrowed_X509_Name name, const char* step)
{
    Smart_X509_Name copy(name != nullptr ? X509_NAME_dup(name) : nullptr);
    if (!copy)
    {
        THROW_OPENSSL_ERROR(step);
    }
    return copy;
}

int VersionOf(X509* certificate)
{
    // The library counts from zero: v3 reads as 2, and a stated 7 becomes 2147483647.
    const long version = X509_get_version(certificate);
    return version >= 0 && version <= 2 ? static_cast<int>(version)
                                        : std::numeric_limits<int>::max();
}

std::string FingerprintOf(X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha1(), digest, &length) != 1)
    {
        // The error queue belongs to the thread; an entry left here could be blamed on a later,
        // unrelated call.
        ERR_clear_error();
        return {};
    }
    return ToHexString(std::string_view(reinterpret_cast<const char*>(digest), length));
}

Smart_X509 TakeReference(Borrowed_X509 certificate)
{
    // The smart pointer's release undoes this increment, so the caller's own reference stays
    // untouched.
    X509_up_ref(certificate);
    return Smart_X509(certificate);
}
} // namespace

CertificateName::CertificateName(Borrowed_X509_Name name, const char* step)
    : m_name(CopyName(name, step))
{
    m_entries.max_load_factor(1.0f);
}

const std::string& CertificateName::GetEntry(int nid) const
{
    const auto found = m_entries.find(nid);
    if (found != m_entries.end())
    {
        return found->second;
    }
    std::string text;
    // Searching from -1 includes entry 0; a negative result means not found, and the empty text is
    // then cached too.
    const int index = X509_NAME_get_index_by_NID(m_name.get(), nid, -1);
    if (index >= 0)
    {
        const ASN1_STRING* data =
            X509_NAME_ENTRY_get_data(X509_NAME_get_entry(m_name.get(), index));
        if (data != nullptr)
        {
            text.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                        static_cast<std::size_t>(ASN1_STRING_length(data)));
        }
    }
    // Map nodes don't move on a rehash, so references handed out earlier stay valid as the cache
    // grows.
    return m_entries.emplace(nid, std::move(text)).first->second;
}

std::string CertificateName::ToString() const
{
    // The one-line form, but with text beyond ASCII as UTF-8 instead of escaped bytes.
    constexpr unsigned long flags = XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB;
    BioBox bio;
    // The result is a length, so 0 for an empty name is no failure.
    if (X509_NAME_print_ex(bio.Get(), m_name.get(), 0, flags) < 0)
    {
        ERR_clear_error();
        return {};
    }
    return ToText(bio.ReadAll());
}

std::unique_ptr<Certificate> Certificate::Create(Borrowed_X509 certificate)
{
    if (certificate == nullptr)
    {
        return nullptr;
    }
    return std::unique_ptr<Certificate>(new Certificate(TakeReference(certificate)));
}

// The other members are read from m_certificate, so it must stay declared first; if copying a name
// throws, its reference is released.
Certificate::Certificate(Smart_X509 certificate)
    : m_certificate(std::move(certificate))
    , m_version(VersionOf(m_certificate.get()))
    , m_publicKey(X509_get_pubkey(m_certificate.get()))
    , m_fingerprint(FingerprintOf(m_certificate.get()))
    , m_subject(X509_get_subject_name(m_certificate.get()), "X509_get_subject_name")
    , m_issuer(X509_get_issuer_name(m_certificate.get()), "X509_get_issuer_name")
{
    // A key the library cannot decode leaves the pointer empty; the rest stays usable.
    ERR_clear_error();
}

MemRange Certificate::Serial() const
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(m_certificate.get());
    if (serial == nullptr)
    {
        THROW_OPENSSL_ERROR("X509_get_serialNumber");
    }
    return MemRange(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)),
                    static_cast<std::size_t>(ASN1_STRING_length(serial)));
}

std::string Certificate::Write() const
{
    BioBox bio;
    if (PEM_write_bio_X509(bio.Get(), m_certificate.get()) != 1)
    {
        THROW_OPENSSL_ERROR("PEM_write_bio_X509");
    }
    return ToText(bio.ReadAll());
}

std::string Certificate::Print() const
{
    BioBox bio;
    if (X509_print_ex(bio.Get(), m_certificate.get(), XN_FLAG_COMPAT, X509_FLAG_COMPAT) != 1)
    {
        ERR_clear_error();
        return {};
    }
    return ToText(bio.ReadAll());
}
