#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

// A non-owning view of `size` consecutive elements of T starting at `data`. The view never
// frees, grows or copies what it points at; it stays valid only while the owner keeps the
// elements in place. A view built from read-only memory must only be read through.
template <typename T>
class Range
{
public:
    using ValueType = T;

    Range() = default;

    // Read-only sources (string literals, const strings, keys handed in by callers) are common,
    // so the view accepts them; writing through a view of read-only memory is undefined.
    Range(const T* data, std::size_t size)
        : data_(const_cast<T*>(data))
        , size_(size)
    {}

    // The `length` elements that begin `offset` elements into `range`.
    // Throws std::out_of_range when they do not lie wholly inside `range`.
    Range(const Range& range, std::size_t offset, std::size_t length)
    {
        if (offset > range.size_ || length > range.size_ - offset)
        {
            THROW_EXCEPTION(std::out_of_range("Offset and length exceed the original range's size"),
                            offset, length, range.size_);
        }
        data_ = range.data_ + offset;
        size_ = length;
    }

    // A view over the characters of a string; only for character element types.
    template <typename C = T>
    requires(sizeof(C) == 1 && std::is_same_v<C, T>) explicit Range(
        std::basic_string_view<std::remove_const_t<C>> text)
        : Range(text.data(), text.size())
    {}

    Range(const Range&) = default;
    Range& operator=(const Range&) = default;

    T* GetData() const { return data_; }
    const T* GetBegin() const { return data_; }
    const T* GetEnd() const { return data_ + size_; }
    std::size_t GetSize() const { return size_; }
    bool IsEmpty() const { return size_ == 0; }

    // Throws std::bad_cast unless at least the width of U, counted in elements, remains from
    // `offset` to the end. Guards every read of a fixed-width number out of stored bytes.
    template <typename U>
    void VerifySize(std::size_t offset) const
    {
        constexpr std::size_t width = (sizeof(U) + sizeof(T) - 1) / sizeof(T);
        if (offset > size_ || size_ - offset < width)
        {
            THROW_EXCEPTION(std::bad_cast());
        }
    }

    // Reads a U stored in machine byte order at element `offset`, which need not be aligned.
    // Throws std::bad_cast (from VerifySize) when fewer bytes than the width of U remain.
    template <typename U>
    requires std::is_trivially_copyable_v<U> U Read(std::size_t offset)
    const
    {
        VerifySize<U>(offset);
        U value;
        std::memcpy(&value, data_ + offset, sizeof(U));
        return value;
    }

    // The viewed elements as text; only for character element types.
    template <typename C = T>
    requires(sizeof(C) == 1 &&
             std::is_same_v<C, T>) std::basic_string_view<std::remove_const_t<C>> ToStringView()
    const { return {data_, size_}; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
};
