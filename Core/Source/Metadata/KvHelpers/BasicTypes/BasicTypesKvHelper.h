#pragma once

#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"

// Values of key stack 2 and later: a one-element tuple in the fixed encoding, uint64 or text.
class BasicTypesKvHelper : public BasicTypesKvHelperBase
{
public:
    // The longest text a value holds: the fixed text element's limit.
    static constexpr std::size_t MaxStringSize = 65535;

    Tuple MakeUint64Value(std::uint64_t value) const override;
    // Throws InvalidArgumentException for a text longer than MaxStringSize: the value would be
    // stored cut, and a cut setting is corrupted data.
    Tuple MakeStringValue(const std::string& text) const override;
    // Element 0's integer field, whatever its kind. Throws std::out_of_range for an empty value.
    void ParseUint64Value(const ConstTuple& value, std::uint64_t& out) const override;
    // Element 0's bytes; empty for a kind without bytes. Throws std::out_of_range for an empty
    // value.
    void ParseStringValue(const ConstTuple& value, std::string& out) const override;
};
