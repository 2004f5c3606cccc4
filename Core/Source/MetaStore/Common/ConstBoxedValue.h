#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/ConstTuple.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

// A read-only view of a boxed value: one tuple whose element 0 is the user's value tuple nested
// as a sub-tuple, optionally followed by the version data: element 1 the store time (sTime),
// element 2 the modification time (mTime), both a Version or the Empty marker, and element 3
// the state (uint8: 0 live, any other value deleted) or the Empty marker. Missing trailing
// elements read as not set. It owns no bytes.
//
// Malformed bytes never throw when parsed: they mark the value bad, and every accessor of a bad
// value throws ExceptionWrapper<BadValueException> ("Invalid tuple structure!"). Equality, the
// flags and the text form never throw for a bad value.
class ConstBoxedValue
{
public:
    static constexpr std::uint8_t LiveState = 0;
    static constexpr std::uint8_t DeletedState = 1;

    // An absent value: not bad, empty, no bytes.
    ConstBoxedValue() noexcept = default;

    // Parses the tuple: it must hold at least one byte and begin with a sub-tuple element.
    explicit ConstBoxedValue(const ConstTuple& tuple) noexcept;

    ConstBoxedValue(const ConstBoxedValue&) = default;
    ConstBoxedValue& operator=(const ConstBoxedValue&) = default;

    // The source is left absent and bad, without bytes.
    ConstBoxedValue(ConstBoxedValue&& other) noexcept;
    ConstBoxedValue& operator=(ConstBoxedValue&& other) noexcept;

    ~ConstBoxedValue() = default;

    // The user's value tuple; empty for an absent value. Throws BadValueException when bad.
    ConstTuple GetValue() const;

    // The whole boxed tuple. Throws BadValueException when bad.
    ConstTuple GetBoxedValue() const;

    // The version data; none when the element is missing or the Empty marker. Throw
    // BadValueException when the value is bad or the element has a type it cannot have.
    std::optional<Version> GetSTime() const;
    std::optional<Version> GetMTime() const;
    std::optional<std::uint8_t> GetState() const;

    bool IsBad() const noexcept { return bad; }
    bool IsEmpty() const noexcept { return empty; }

    // Throws ExceptionWrapper<BadValueException> when the value is bad.
    void CheckBadValue() const;

    // Both bad, or neither bad and the same encoded bytes (value and version data).
    friend bool operator==(const ConstBoxedValue& left, const ConstBoxedValue& right);
    friend bool operator!=(const ConstBoxedValue& left, const ConstBoxedValue& right)
    {
        return !(left == right);
    }

    // "(" value tuple ", sTime=" time ", mTime=" time ", " state ")", where an unset time or state
    // prints "__not_set__" and the state "LIVE" or "DELETED"; "(__bad_value__)" when bad.
    void Print(std::ostream& stream) const;
    std::string ToString() const;

protected:
    std::optional<Version> GetVersionElement(std::uint64_t index) const;

    bool bad = false;
    bool empty = true;
    ConstTuple value;
};

std::ostream& operator<<(std::ostream& stream, const ConstBoxedValue& value);

// A time of the version data: the version's text, or "__not_set__" when absent.
void PrintOptionalTime(std::ostream& stream, const std::optional<Version>& time);
