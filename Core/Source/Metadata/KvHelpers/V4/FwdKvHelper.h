#pragma once

#include "Metadata/KvHelpers/NodeFwdBase.h"

namespace V4 {

// The forward values of filespace versions 4 and below: (bytes encrypted name, entry id, uint8
// type, bytes crypto key, bytes link target or __empty__, uint8 shared). The layout has no link id
// and no backward keys: those fields of the common records are ignored (outputs left as they
// are). Owns a V4::BwdKvHelper.
class FwdKvHelper : public NodeKvHelper::FwdBase
{
public:
    FwdKvHelper();

    Tuple MakeValue(const ::FwdValueParams& params) const override;
    bool IsShared(const ConstTuple& value) const override;
    void ParseValue(const ConstTuple& value, const ::FwdEntryCryptoFields& fields) const override;
    void ParseValue(const ConstTuple& value, const FwdEntryFields& fields) const override;
    Tuple& SetShared(Tuple& value, bool shared) const override;
};

} // namespace V4
