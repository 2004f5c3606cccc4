#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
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

class SecureString;

// A value other than a SecureString that a plain string takes by assignment.
template <typename Value>
concept AssignedToSecureString = !std::is_base_of_v<SecureString, std::remove_cvref_t<Value>> &&
                                 std::is_assignable_v<SecureStringBase&, Value&&>;

// A byte string for secrets (keys, passwords): every heap block it releases is wiped first, and
// so is the string object's own small-string buffer when the string is destroyed, since short
// secrets (a password, say) live there and never reach the allocator. Every assignment (operator=
// and assign, of any value) wipes the whole buffer, up to its capacity, before the new value is
// written into it, so a shorter value leaves no tail of the old one. The new value is copied out
// first, so it may come from this string itself.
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

    SecureString& operator=(const SecureString& other);
    SecureString& operator=(SecureString&& other) noexcept;
    // Any other value a plain string takes by assignment: text, a view, a character.
    template <AssignedToSecureString Value>
    SecureString& operator=(Value&& value)
    {
        SecureString next;
        static_cast<SecureStringBase&>(next) = std::forward<Value>(value);
        return *this = std::move(next);
    }
    template <typename... Args>
    SecureString& assign(Args&&... args)
    {
        SecureString next;
        next.SecureStringBase::assign(std::forward<Args>(args)...);
        return *this = std::move(next);
    }

    ~SecureString() { OPENSSL_cleanse(data(), capacity()); }
};
