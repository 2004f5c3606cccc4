#pragma once

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "ObjectStore/Common/GetObjectOptions.h"

#include <cstdint>
#include <optional>
#include <string>

// The result of a URL HeadObject: the Content-Length (0 when missing) and the entity tag with
// every double quote removed (absent when there is none).
struct HeadObjectResult
{
    std::uint64_t contentLength = 0;
    std::optional<std::string> etag;
};

// Why FetchHttpFileSize has, or has not, a size.
enum class HttpFileSizeStatus : std::int32_t
{
    // The size is known.
    Ok = 0,
    // The server refused the object with a 4xx status.
    Unavailable = 1,
    // No HTTP response could be obtained at all.
    TransportError = 2,
    // Responses came but gave no usable size.
    Undetermined = 3,
};

// The result of FetchHttpFileSize: the size in bytes when the status is Ok, else 0.
struct HttpFileSizeResult
{
    HttpFileSizeStatus status = HttpFileSizeStatus::Ok;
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
