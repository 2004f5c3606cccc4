#pragma once

#include <cstdint>
#include <string>

// Signs URLs through which one object of one bucket can be read without credentials for a while.
// Signing is local: no request is sent.
class PresignedUrlGenerator
{
public:
    virtual ~PresignedUrlGenerator() = default;

    // A URL that serves GET requests of the object for `expirySeconds` seconds; the empty text
    // when the URL cannot be made.
    virtual std::string GenerateUrl(const std::string& objectKey,
                                    std::uint64_t expirySeconds) const = 0;

    // As GenerateUrl, for HEAD requests: the method is signed, so neither URL serves the other.
    virtual std::string GenerateHeadUrl(const std::string& objectKey,
                                        std::uint64_t expirySeconds) const = 0;
};
