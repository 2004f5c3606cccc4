#include "Common/BasicTypes/SecureString.h"

#include <utility>

SecureString& SecureString::operator=(const SecureString& other)
{
    // Copied first, so that a failed allocation leaves this string as it was.
    SecureString copy(other);
    return *this = std::move(copy);
}

SecureString& SecureString::operator=(SecureString&& other) noexcept
{
    if (this != &other)
    {
        // The assignment reuses this buffer (the object's own, or a heap block big enough) and
        // writes only the new characters: the old ones past them would stay.
        OPENSSL_cleanse(data(), capacity());
        SecureStringBase::operator=(std::move(other));
    }
    return *this;
}
