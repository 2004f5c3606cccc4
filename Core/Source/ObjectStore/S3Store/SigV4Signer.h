#pragma once

// AWS Signature Version 4 for S3 requests: the header form (an Authorization header over the
// canonical request, the payload left unsigned as "UNSIGNED-PAYLOAD" by the S3 request layer)
// and the query form of presigned URLs. The signing key is derived once per day and kept, per
// signer (one region and service each). The secret key and every signature stay inside: none
// is ever logged or put into an error text. Thread-safe.

#include "Common/BasicTypes/SecureString.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What is signed of one request.
struct SigV4Request
{
    std::string method;
    // The path as sent, already URI-encoded (S3 paths are encoded once, '/' kept).
    std::string encodedPath;
    // The query's parameters, not encoded; order does not matter.
    std::vector<std::pair<std::string, std::string>> query;
    // The headers to sign, "host" among them; names in any letter case.
    std::vector<std::pair<std::string, std::string>> headers;
    // Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD".
    std::string payloadHash;
};

class SigV4Signer
{
public:
    static constexpr const char* unsignedPayload = "UNSIGNED-PAYLOAD";

    // Keeps the secret key in wiped memory and wipes the plain copy it was given.
    SigV4Signer(std::string accessKeyId, std::string secretKey, std::string region,
                std::string service);

    // The Authorization header's value for the request at `amzDate` ("YYYYMMDDTHHMMSSZ"):
    // "AWS4-HMAC-SHA256 Credential=<key id>/<scope>,SignedHeaders=<names>,Signature=<hex>".
    std::string Authorization(const SigV4Request& request, const std::string& amzDate) const;

    // The query of a presigned URL: the request's own parameters and the X-Amz-Algorithm,
    // -Credential, -Date, -Expires and -SignedHeaders ("host") ones, in canonical order and
    // encoded, then "&X-Amz-Signature=<hex>". The request's headers are ignored: only `host`
    // is signed, with the payload unsigned.
    std::string PresignedQuery(const SigV4Request& request, const std::string& host,
                               const std::string& amzDate, std::uint64_t expiresSeconds) const;

    // "YYYYMMDDTHHMMSSZ" of a time (UTC).
    static std::string AmzDate(std::chrono::system_clock::time_point time);

    const std::string& Region() const { return m_region; }

private:
    std::string Signature(const std::string& canonicalRequest, const std::string& amzDate) const;
    SecureString SigningKey(const std::string& day) const;

    std::string m_accessKeyId;
    SecureString m_secretKey;
    std::string m_region;
    std::string m_service;
    mutable std::mutex m_mutex;
    mutable std::string m_keyDay;
    mutable SecureString m_key;
};

// The canonical request of the header form (exposed for tests and diagnostics; it holds no
// secret): method, path, canonical query, canonical headers, signed header names, payload hash,
// one per line.
std::string CanonicalRequest(const SigV4Request& request);

// The query as signed and as sent: "name=value" pairs, encoded, sorted by name then value, joined
// with '&' (a parameter without value gives "name=").
std::string CanonicalQueryString(const std::vector<std::pair<std::string, std::string>>& query);

// RFC 3986 encoding as Signature Version 4 wants it: every byte but A-Z a-z 0-9 - _ . ~ (and
// '/' when `keepSlash`) as %XX with upper-case hex digits.
std::string UriEncode(std::string_view text, bool keepSlash);

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view data);

// HMAC-SHA256 of the data under the key: 32 raw bytes.
std::string HmacSha256(std::string_view key, std::string_view data);
