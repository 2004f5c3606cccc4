/*
 * Reduces a request to canonical text, hashes that into a string to sign together with the time
 * and scope, and signs the string with a key derived from the secret, day, region and service.
 * Authorization and PresignedQuery both end in Signature, which takes its key from SigningKey;
 * they differ in which headers and parameters they sign and in how they lay out the result. The
 * derived key and its day are the only state that changes after construction, under a mutex. The
 * receiver rebuilds the same text, so one byte of difference in encoding, order or blanks makes
 * the signature fail.
 */
#include "ObjectStore/S3Store/SigV4Signer.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/WipeMemory.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace SigV4SignerLocal {

constexpr const char* algorithm = "AWS4-HMAC-SHA256";

// HMAC-SHA256 for the derivation of the signing key: the digest never leaves wiped memory.
SecureString SecretHmac(std::string_view key, std::string_view data)
{
    // Sized for the longest digest OpenSSL can write, then cut to the length HMAC reports, which
    // is 32 for SHA-256.
    SecureString digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(),
             reinterpret_cast<unsigned char*>(digest.data()), &length) == nullptr)
    {
        THROW_EXCEPTION(InternalErrorException("HMAC-SHA256 failed"));
    }
    digest.resize(length);
    return digest;
}

std::string Hex(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes)
    {
        // The high half of the byte comes first: 0xAF gives "af".
        text += digits[byte >> 4];
        text += digits[byte & 0x0f];
    }
    return text;
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Leading and trailing blanks dropped, inner runs of blanks made one.
std::string CanonicalValue(const std::string& value)
{
    std::string text;
    bool blank = false;
    for (char c : value)
    {
        if (c == ' ' || c == '\t')
        {
            // A blank is only remembered here and written when a later character arrives, so
            // leading and trailing ones vanish: "  a \t b " becomes "a b".
            blank = !text.empty();
            continue;
        }
        if (blank)
        {
            text += ' ';
            blank = false;
        }
        text += c;
    }
    return text;
}

std::string CanonicalQuery(const std::vector<std::pair<std::string, std::string>>& query)
{
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query)
    {
        // Encoding comes before sorting because the order must be that of the encoded text.
        // Unencoded, "." sorts before "/", but "%2F" sorts before ".".
        encoded.emplace_back(UriEncode(name, false), UriEncode(value, false));
    }
    std::sort(encoded.begin(), encoded.end());
    std::string text;
    for (const auto& [name, value] : encoded)
    {
        if (!text.empty())
        {
            text += '&';
        }
        text += name + "=" + value;
    }
    return text;
}

// Canonical header lines and the signed names, from headers sorted by lower-case name; values of
// one name are joined with ','.
std::pair<std::string, std::string>
CanonicalHeaders(const std::vector<std::pair<std::string, std::string>>& headers)
{
    std::vector<std::pair<std::string, std::string>> sorted;
    for (const auto& [name, value] : headers)
    {
        sorted.emplace_back(Lower(name), CanonicalValue(value));
    }
    // Stability matters for repeated names: their values are joined in the order the caller gave
    // them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string lines;
    std::string names;
    for (std::size_t i = 0; i < sorted.size(); ++i)
    {
        if (i > 0 && sorted[i].first == sorted[i - 1].first)
        {
            // Goes in ahead of the newline that ends the previous line: after "x:1\n", a second
            // value 2 for x gives "x:1,2\n". The name is not listed again.
            lines.insert(lines.size() - 1, "," + sorted[i].second);
            continue;
        }
        lines += sorted[i].first + ":" + sorted[i].second + "\n";
        if (!names.empty())
        {
            names += ';';
        }
        names += sorted[i].first;
    }
    return {lines, names};
}

} // namespace SigV4SignerLocal

std::string UriEncode(std::string_view text, bool keepSlash)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (unsigned char c : text)
    {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
            (keepSlash && c == '/'))
        {
            encoded += static_cast<char>(c);
        }
        else
        {
            // A space becomes "%20", not "+", and a "%" in the input becomes "%25", so text that
            // is already encoded would be encoded twice.
            encoded += '%';
            encoded += digits[c >> 4];
            encoded += digits[c & 0x0f];
        }
    }
    return encoded;
}

std::string Sha256Hex(std::string_view data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
    {
        THROW_EXCEPTION(InternalErrorException("SHA-256 failed"));
    }
    return SigV4SignerLocal::Hex(std::string_view(reinterpret_cast<char*>(digest), length));
}

std::string HmacSha256(std::string_view key, std::string_view data)
{
    // The digest is copied into an ordinary string that is not wiped, which suits a signature; key
    // derivation calls SecretHmac directly instead.
    const SecureString digest = SigV4SignerLocal::SecretHmac(key, data);
    return std::string(digest.data(), digest.size());
}

std::string CanonicalQueryString(const std::vector<std::pair<std::string, std::string>>& query)
{
    return SigV4SignerLocal::CanonicalQuery(query);
}

std::string CanonicalRequest(const SigV4Request& request)
{
    const auto [headerLines, signedNames] = SigV4SignerLocal::CanonicalHeaders(request.headers);
    // Each header line brings its own newline, so the one added after them yields the empty line
    // the format demands. An empty path is signed as "/".
    return request.method + "\n" + (request.encodedPath.empty() ? "/" : request.encodedPath) +
           "\n" + SigV4SignerLocal::CanonicalQuery(request.query) + "\n" + headerLines + "\n" +
           signedNames + "\n" + request.payloadHash;
}

SigV4Signer::SigV4Signer(std::string accessKeyId, std::string secretKey, std::string region,
                         std::string service)
    : m_accessKeyId(std::move(accessKeyId))
    , m_secretKey(secretKey.begin(), secretKey.end())
    , m_region(std::move(region))
    , m_service(std::move(service))
{
    // The member was copied from this parameter, so the plain text is still here. A caller that
    // copied its string in keeps its own copy unwiped.
    WipeMemory(secretKey);
}

SecureString SigV4Signer::SigningKey(const std::string& day) const
{
    // Held until the returned copy is made, since a thread signing for another day may replace
    // m_key. The day starts out empty, so the first call derives the key.
    std::lock_guard lock(m_mutex);
    if (m_keyDay != day)
    {
        // Every step of the derivation is key material: none may stay behind in freed memory.
        SecureString seed("AWS4");
        seed += m_secretKey;
        // Each step is keyed with the digest of the step before, so the order day, region,
        // service, "aws4_request" is fixed.
        const SecureString dateKey = SigV4SignerLocal::SecretHmac(seed, day);
        const SecureString regionKey = SigV4SignerLocal::SecretHmac(dateKey, m_region);
        const SecureString serviceKey = SigV4SignerLocal::SecretHmac(regionKey, m_service);
        m_key = SigV4SignerLocal::SecretHmac(serviceKey, "aws4_request");
        // Set last: if a step throws, the old day and old key still belong together and the next
        // call derives again.
        m_keyDay = day;
    }
    return m_key;
}

std::string SigV4Signer::Signature(const std::string& canonicalRequest,
                                   const std::string& amzDate) const
{
    // "20240131T120000Z" gives "20240131". The same day goes into the scope and the key; if they
    // differed, the receiver would derive another key.
    const std::string day = amzDate.substr(0, 8);
    const std::string scope = day + "/" + m_region + "/" + m_service + "/aws4_request";
    const std::string stringToSign = std::string(SigV4SignerLocal::algorithm) + "\n" + amzDate +
                                     "\n" + scope + "\n" + Sha256Hex(canonicalRequest);
    // The 32 raw bytes become 64 hex digits.
    return SigV4SignerLocal::Hex(HmacSha256(SigningKey(day), stringToSign));
}

std::string SigV4Signer::Authorization(const SigV4Request& request,
                                       const std::string& amzDate) const
{
    // Taken from the same function that CanonicalRequest uses, so the names announced are exactly
    // the names signed.
    const std::string signedNames = SigV4SignerLocal::CanonicalHeaders(request.headers).second;
    // Must equal the scope that Signature builds from the same time.
    const std::string scope =
        amzDate.substr(0, 8) + "/" + m_region + "/" + m_service + "/aws4_request";
    return std::string(SigV4SignerLocal::algorithm) + " Credential=" + m_accessKeyId + "/" + scope +
           ",SignedHeaders=" + signedNames +
           ",Signature=" + Signature(CanonicalRequest(request), amzDate);
}

std::string SigV4Signer::PresignedQuery(const SigV4Request& request, const std::string& host,
                                        const std::string& amzDate,
                                        std::uint64_t expiresSeconds) const
{
    SigV4Request presigned;
    presigned.method = request.method;
    presigned.encodedPath = request.encodedPath;
    presigned.query = request.query;
    // These parameters are themselves signed, so they are added before the canonical request is
    // built. The signature cannot cover itself and is appended afterwards.
    presigned.query.emplace_back("X-Amz-Algorithm", SigV4SignerLocal::algorithm);
    // The slashes stay plain here; CanonicalQuery turns each into "%2F", and encoding them now
    // would do it twice.
    presigned.query.emplace_back("X-Amz-Credential", m_accessKeyId + "/" + amzDate.substr(0, 8) +
                                                         "/" + m_region + "/" + m_service +
                                                         "/aws4_request");
    presigned.query.emplace_back("X-Amz-Date", amzDate);
    presigned.query.emplace_back("X-Amz-Expires", std::to_string(expiresSeconds));
    // Has to name exactly the headers set below.
    presigned.query.emplace_back("X-Amz-SignedHeaders", "host");
    presigned.headers = {{"host", host}};
    presigned.payloadHash = unsignedPayload;
    return SigV4SignerLocal::CanonicalQuery(presigned.query) +
           "&X-Amz-Signature=" + Signature(CanonicalRequest(presigned), amzDate);
}

std::string SigV4Signer::AmzDate(std::chrono::system_clock::time_point time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // The text takes 16 characters and a terminator; fractions of a second are dropped.
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}
