#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "MetaStore/Common/KeySpace.h"

#include <iosfwd>
#include <string>

// A read-only view of a boxed key: one tuple whose element 0 is the uint8 key space and whose
// further elements are the key as the store's users see it (the unboxed key). It owns no bytes
// and stays valid only as long as the bytes it was made from.
//
// Malformed bytes never throw when parsed: they mark the key bad, and every accessor of a bad
// key throws ExceptionWrapper<BadValueException> ("Invalid tuple structure!"). Comparisons,
// IsBad and the text form never throw for a bad key.
class ConstBoxedKey
{
public:
    // Not bad, space 0, no bytes.
    ConstBoxedKey() noexcept = default;

    // Parses the tuple: it must hold at least one byte and begin with a uint8 element. The
    // unboxed key is empty when the tuple has only that element or when element 1 is the Empty
    // marker.
    explicit ConstBoxedKey(const ConstTuple& tuple) noexcept;

    ConstBoxedKey(const ConstBoxedKey&) = default;
    ConstBoxedKey& operator=(const ConstBoxedKey&) = default;

    // The source keeps its space and bad flag but its views become empty.
    ConstBoxedKey(ConstBoxedKey&& other) noexcept;
    ConstBoxedKey& operator=(ConstBoxedKey&& other) noexcept;

    ~ConstBoxedKey() = default;

    // The whole boxed tuple. Throws BadValueException for a bad key.
    ConstTuple GetBoxedKey() const;

    // The unboxed key. Throws BadValueException for a bad key.
    ConstTuple GetKey() const;

    // Throws BadValueException for a bad key.
    KeySpace GetSpace() const;

    // Whether the unboxed key has no bytes. Throws BadValueException for a bad key.
    bool HasNoKey() const;
    bool HasKey() const { return !HasNoKey(); }

    bool IsBad() const noexcept { return bad; }

    // Throws ExceptionWrapper<BadValueException> when the key is bad.
    void CheckBadValue() const;

    // Order: key space first, then the unboxed keys with the case-sensitive tuple comparison. A
    // bad key orders as space 0 with an empty key; it equals only another bad key.
    int Compare(const ConstBoxedKey& other) const;
    friend bool operator==(const ConstBoxedKey& left, const ConstBoxedKey& right);
    friend bool operator!=(const ConstBoxedKey& left, const ConstBoxedKey& right);
    friend bool operator<(const ConstBoxedKey& left, const ConstBoxedKey& right)
    {
        return left.Compare(right) < 0;
    }
    friend bool operator>(const ConstBoxedKey& left, const ConstBoxedKey& right)
    {
        return left.Compare(right) > 0;
    }
    friend bool operator<=(const ConstBoxedKey& left, const ConstBoxedKey& right)
    {
        return left.Compare(right) <= 0;
    }
    friend bool operator>=(const ConstBoxedKey& left, const ConstBoxedKey& right)
    {
        return left.Compare(right) >= 0;
    }

    // "[" space name "|" space number "]" followed by the unboxed key's tuple text, or
    // "(__bad_value__)" for a bad key.
    void Print(std::ostream& stream) const;
    std::string ToString() const;

protected:
    ConstTuple boxed;
    ConstTuple key;
    KeySpace space = 0;
    bool bad = false;
};

std::ostream& operator<<(std::ostream& stream, const ConstBoxedKey& key);
