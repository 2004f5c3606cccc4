#pragma once

#include "Metadata/KvHelpers/NodeFwdBase.h"

// The forward values of filespace versions 11 and later: (bytes encrypted name, sub-tuple (link
// id, entry id), uint8 type, bytes crypto key, bytes backward crypto key or __empty__, bytes
// backward chain key, bytes link target or __empty__, uint8 shared). Owns a BwdKvHelper.
class FwdKvHelper : public NodeKvHelper::FwdBase
{
public:
    FwdKvHelper();

    Tuple MakeValue(const FwdValueParams& params) const override;
    bool IsShared(const ConstTuple& value) const override;
    void ParseValue(const ConstTuple& value, const FwdEntryCryptoFields& fields) const override;
    void ParseValue(const ConstTuple& value, const FwdEntryFields& fields) const override;
    Tuple& SetShared(Tuple& value, bool shared) const override;
    LinkId GetLinkId(const ConstTuple& value) const override;
    FileId GetEntryId(const ConstTuple& value) const override;
};
