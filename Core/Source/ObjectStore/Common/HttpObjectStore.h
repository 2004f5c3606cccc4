#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/GetObjectOptions.h"

#include <cstdint>
#include <optional>
#include <string>

// The result of a URL HeadObject: the Content-Length (0 when missing) and the ETag without its
// double quotes (absent when there is none).
struct HeadObjectResult
{
    std::uint64_t size = 0;
    std::optional<std::string> checksum;
};

// The result of FetchHttpFileSize: status 0 the size is known, 1 the file is unavailable, 2 a
// transport error, any other value the size could not be determined.
struct HttpFileSizeResult
{
    std::int32_t status = 0;
    std::uint64_t size = 0;
};

// The contract of the stores that read objects through HTTP(S) URLs. Implementers are actors.
class HttpObjectStore
{
public:
    virtual ~HttpObjectStore() = default;

    // Ranged read of the URL with the buffer contract of ObjectStore::GetObject; verified against
    // `checksum` when one is given (HttpStoreInvalidChecksumException).
    virtual MemRange GetObject(const std::string& url, const std::optional<std::string>& checksum,
                               BasicMutableBuffer* buffer, std::uint64_t offset,
                               GetObjectOptions options) = 0;
    virtual HeadObjectResult HeadObject(const std::string& url) = 0;
    virtual HttpFileSizeResult FetchHttpFileSize(const std::string& url) = 0;
};
