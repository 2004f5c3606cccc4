/*
 * Makes and reads backward values through EntryValueCodec. All three methods must name the same
 * layout, or values written here would be misread.
 */
#include "Metadata/KvHelpers/V10/BwdKvHelper.h"

#include "Metadata/KvHelpers/EntryValueCodec.h"

using EntryValueCodec::BwdLayout;

Tuple V10::BwdKvHelper::MakeValue(const BwdValueParams& params) const
{
    return EntryValueCodec::MakeBwdValue(BwdLayout::Full, params);
}

void V10::BwdKvHelper::ParseValue(const ConstTuple& value, const BwdValueFields& fields) const
{
    EntryValueCodec::ParseBwdValue(BwdLayout::Full, value, fields);
}

std::uint8_t V10::BwdKvHelper::GetType(const ConstTuple& value) const
{
    return EntryValueCodec::GetBwdType(BwdLayout::Full, value);
}
