#pragma once

#include "Metadata/KvHelpers/NodeBwdBase.h"

namespace V10 {

// The backward values of filespace versions 5 to 10, the same layout as ::BwdKvHelper.
class BwdKvHelper : public NodeKvHelper::BwdBase
{
public:
    Tuple MakeValue(const BwdValueParams& params) const override;
    void ParseValue(const ConstTuple& value, const BwdValueFields& fields) const override;
    std::uint8_t GetType(const ConstTuple& value) const override;
};

} // namespace V10
