#pragma once

#include "Metadata/KvHelpers/NodeBwdBase.h"

// The backward values of filespace versions 11 and later: (bytes encrypted name, uint8 type,
// bytes crypto key, bytes backward crypto key or __empty__, bytes backward chain key).
class BwdKvHelper : public NodeKvHelper::BwdBase
{
public:
    Tuple MakeValue(const BwdValueParams& params) const override;
    void ParseValue(const ConstTuple& value, const BwdValueFields& fields) const override;
    std::uint8_t GetType(const ConstTuple& value) const override;
};
