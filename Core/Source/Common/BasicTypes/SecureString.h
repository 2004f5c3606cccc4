#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

// An allocator that overwrites every block it releases with zeros (OpenSSL's cleanse, which the
// compiler cannot drop) before handing it back to `Base`, so freed key material does not linger
// in memory. The whole block is wiped, not only the part in use. `Base` must be stateless.
template <typename T, typename Base = std::allocator<T>>
class SecureAllocator
{
public:
    using value_type = T;

    template <typename U>
    struct rebind
    {
        using other =
            SecureAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };

    SecureAllocator() noexcept = default;

    template <typename U, typename OtherBase>
    SecureAllocator(const SecureAllocator<U, OtherBase>&) noexcept
    {}

    T* allocate(std::size_t count) { return Base().allocate(count); }

    void deallocate(T* block, std::size_t count) noexcept
    {
        OPENSSL_cleanse(block, count * sizeof(T));
        Base().deallocate(block, count);
    }

    template <typename U, typename OtherBase>
    bool operator==(const SecureAllocator<U, OtherBase>&) const noexcept
    {
        return true;
    }
};

using SecureStringBase = std::basic_string<char, std::char_traits<char>, SecureAllocator<char>>;

// A byte string for secrets (keys, passwords): every heap block it releases is wiped first, and
// so is the string object's own small-string buffer when the string is destroyed, since short
// secrets (a password, say) live there and never reach the allocator.
class SecureString : public SecureStringBase
{
public:
    using SecureStringBase::SecureStringBase;

    SecureString() = default;
    SecureString(const SecureString&) = default;
    SecureString(SecureString&&) noexcept = default;
    SecureString(SecureStringBase&& other) noexcept
        : SecureStringBase(std::move(other))
    {}

    SecureString& operator=(const SecureString&) = default;
    SecureString& operator=(SecureString&&) noexcept = default;
    using SecureStringBase::operator=;

    ~SecureString() { OPENSSL_cleanse(data(), capacity()); }
};
