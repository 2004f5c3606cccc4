#pragma once

#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelperBase.h"

// Values of key stack 1 (filespace version 3): raw bytes without tuple framing, a number as its
// 8 little-endian bytes and a text as its bytes.
class BasicTypesKvHelperV3 : public BasicTypesKvHelperBase
{
public:
    Tuple MakeUint64Value(std::uint64_t value) const override;
    Tuple MakeStringValue(const std::string& text) const override;
    // The first 8 bytes as a little-endian number; further bytes are ignored. Throws
    // std::bad_cast for a value shorter than 8 bytes.
    void ParseUint64Value(const ConstTuple& value, std::uint64_t& out) const override;
    // The whole value.
    void ParseStringValue(const ConstTuple& value, std::string& out) const override;
};
