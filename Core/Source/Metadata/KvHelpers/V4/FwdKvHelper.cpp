/*
 * Binds the common forward-value operations to the V4 layout of EntryValueCodec. Parsing and
 * building are left to the codec, while the shared flag is read and rewritten in place, at an
 * index the codec supplies to both sides.
 */
#include "Metadata/KvHelpers/V4/FwdKvHelper.h"

#include "Metadata/KvHelpers/EntryValueCodec.h"
#include "Metadata/KvHelpers/V4/BwdKvHelper.h"

using EntryValueCodec::FwdLayout;

V4::FwdKvHelper::FwdKvHelper()
    : FwdBase(std::make_unique<V4::BwdKvHelper>())
{}

Tuple V4::FwdKvHelper::MakeValue(const ::FwdValueParams& params) const
{
    return EntryValueCodec::MakeFwdValue(FwdLayout::V4, params);
}

bool V4::FwdKvHelper::IsShared(const ConstTuple& value) const
{
    // Any non-zero word counts as shared; SetShared writes just 1 or 0.
    return value.Get(EntryValueCodec::SharedIndex(FwdLayout::V4)).GetWord() != 0;
}

void V4::FwdKvHelper::ParseValue(const ConstTuple& value,
                                 const ::FwdEntryCryptoFields& fields) const
{
    EntryValueCodec::ParseFwdValue(FwdLayout::V4, value, fields, fields.cryptoKey,
                                   fields.bwdCryptoKey, fields.bwdChainKey);
}

void V4::FwdKvHelper::ParseValue(const ConstTuple& value, const FwdEntryFields& fields) const
{
    // Same decoding as above, with no key outputs requested.
    EntryValueCodec::ParseFwdValue(FwdLayout::V4, value, fields, nullptr, nullptr, nullptr);
}

Tuple& V4::FwdKvHelper::SetShared(Tuple& value, bool shared) const
{
    value.SetAdaptive(EntryValueCodec::SharedIndex(FwdLayout::V4),
                      TupleElement::FromUInt8(shared ? 1 : 0));
    // The caller's own tuple, modified, not a copy.
    return value;
}
