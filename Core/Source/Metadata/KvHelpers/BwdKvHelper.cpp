#include "Metadata/KvHelpers/BwdKvHelper.h"

#include "Metadata/KvHelpers/EntryValueCodec.h"

using EntryValueCodec::BwdLayout;

Tuple BwdKvHelper::MakeValue(const BwdValueParams& params) const
{
    return EntryValueCodec::MakeBwdValue(BwdLayout::Full, params);
}

void BwdKvHelper::ParseValue(const ConstTuple& value, const BwdValueFields& fields) const
{
    EntryValueCodec::ParseBwdValue(BwdLayout::Full, value, fields);
}

std::uint8_t BwdKvHelper::GetType(const ConstTuple& value) const
{
    return EntryValueCodec::GetBwdType(BwdLayout::Full, value);
}
