/*
 * Fills memory through OpenSSL's RAND_bytes; the two number functions let it fill the bytes of an
 * integer. A failure leaves as an exception, so neither returns a number that was not drawn.
 */
#include "Common/Utils/SecureRandom.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <string>

void FillRandomBytes(void* data, std::size_t size)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0)
    {
        // RAND_bytes takes its count as an int, so a request above INT_MAX bytes is served in
        // several calls; a size of 0 makes none.
        const std::size_t chunk = std::min<std::size_t>(size, INT_MAX);
        if (RAND_bytes(bytes, static_cast<int>(chunk)) != 1)
        {
            char reason[256] = {};
            ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
            THROW_EXCEPTION(InternalErrorException(std::string("RAND_bytes failed: ") + reason));
        }
        bytes += chunk;
        size -= chunk;
    }
}

std::uint32_t RandomUInt32()
{
    std::uint32_t value = 0;
    FillRandomBytes(&value, sizeof(value));
    return value;
}

std::uint64_t RandomUInt64()
{
    std::uint64_t value = 0;
    FillRandomBytes(&value, sizeof(value));
    return value;
}
