#pragma once

#include "Metadata/KvHelpers/NodeBwdBase.h"

namespace V4 {

// The backward values of filespace versions 4 and below: (bytes encrypted name, bytes crypto key,
// uint8 type). The layout has no backward keys: the common records are accepted and their
// backward-key fields ignored.
class BwdKvHelper : public NodeKvHelper::BwdBase
{
public:
    Tuple MakeValue(const ::BwdValueParams& params) const override;
    void ParseValue(const ConstTuple& value, const ::BwdValueFields& fields) const override;
    std::uint8_t GetType(const ConstTuple& value) const override;

    // The layout's own records.
    Tuple MakeValue(const V4::BwdValueParams& params) const;
    void ParseValue(const ConstTuple& value, const V4::BwdValueFields& fields) const;
};

} // namespace V4
