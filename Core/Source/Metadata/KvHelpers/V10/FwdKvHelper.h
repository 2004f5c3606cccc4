#pragma once

#include "Metadata/KvHelpers/NodeFwdBase.h"

namespace V10 {

// The forward values of filespace versions 5 to 10: the layout of ::FwdKvHelper with the entry id
// alone in element 1, reported as link id too. The link id of the parameters is not stored. Owns
// a V10::BwdKvHelper.
class FwdKvHelper : public NodeKvHelper::FwdBase
{
public:
    FwdKvHelper();

    Tuple MakeValue(const ::FwdValueParams& params) const override;
    bool IsShared(const ConstTuple& value) const override;
    void ParseValue(const ConstTuple& value, const FwdEntryCryptoFields& fields) const override;
    void ParseValue(const ConstTuple& value, const FwdEntryFields& fields) const override;
    Tuple& SetShared(Tuple& value, bool shared) const override;
};

} // namespace V10
