/*
 * Binds the common backward-value operations to the V4 layout of EntryValueCodec, which does the
 * encoding. The overloads for the layout's own records convert to the common ones and go through
 * the same path.
 */
#include "Metadata/KvHelpers/V4/BwdKvHelper.h"

#include "Metadata/KvHelpers/EntryValueCodec.h"

using EntryValueCodec::BwdLayout;

Tuple V4::BwdKvHelper::MakeValue(const ::BwdValueParams& params) const
{
    return EntryValueCodec::MakeBwdValue(BwdLayout::V4, params);
}

void V4::BwdKvHelper::ParseValue(const ConstTuple& value, const ::BwdValueFields& fields) const
{
    EntryValueCodec::ParseBwdValue(BwdLayout::V4, value, fields);
}

std::uint8_t V4::BwdKvHelper::GetType(const ConstTuple& value) const
{
    return EntryValueCodec::GetBwdType(BwdLayout::V4, value);
}

Tuple V4::BwdKvHelper::MakeValue(const V4::BwdValueParams& params) const
{
    // The explicit global type selects the common overload; the last two arguments stand for the
    // absent backward key.
    return MakeValue(::BwdValueParams(params.encryptedName, params.type, params.cryptoKey,
                                      std::nullopt, MemRange()));
}

void V4::BwdKvHelper::ParseValue(const ConstTuple& value, const V4::BwdValueFields& fields) const
{
    // Only the name and crypto key are requested; the type is read through GetType.
    ParseValue(value,
               ::BwdValueFields(fields.encryptedName, nullptr, fields.cryptoKey, nullptr, nullptr));
}
