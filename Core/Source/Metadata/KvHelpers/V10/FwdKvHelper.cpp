/*
 * Makes, reads and updates forward values through EntryValueCodec, using the single-id layout
 * throughout. The position of the shared flag comes from that layout, so IsShared and SetShared
 * stay in step with the values MakeValue writes.
 */
#include "Metadata/KvHelpers/V10/FwdKvHelper.h"

#include "Metadata/KvHelpers/EntryValueCodec.h"
#include "Metadata/KvHelpers/V10/BwdKvHelper.h"

using EntryValueCodec::FwdLayout;

V10::FwdKvHelper::FwdKvHelper()
    : FwdBase(std::make_unique<V10::BwdKvHelper>())
{}

Tuple V10::FwdKvHelper::MakeValue(const ::FwdValueParams& params) const
{
    return EntryValueCodec::MakeFwdValue(FwdLayout::SingleId, params);
}

bool V10::FwdKvHelper::IsShared(const ConstTuple& value) const
{
    return value.Get(EntryValueCodec::SharedIndex(FwdLayout::SingleId)).GetWord() != 0;
}

void V10::FwdKvHelper::ParseValue(const ConstTuple& value,
                                  const ::FwdEntryCryptoFields& fields) const
{
    EntryValueCodec::ParseFwdValue(FwdLayout::SingleId, value, fields, fields.cryptoKey,
                                   fields.bwdCryptoKey, fields.bwdChainKey);
}

void V10::FwdKvHelper::ParseValue(const ConstTuple& value, const FwdEntryFields& fields) const
{
    // The nulls take the places of the three key outputs of the overload above, so this one
    // returns no keys.
    EntryValueCodec::ParseFwdValue(FwdLayout::SingleId, value, fields, nullptr, nullptr, nullptr);
}

Tuple& V10::FwdKvHelper::SetShared(Tuple& value, bool shared) const
{
    // Changes the caller's tuple in place and returns that same tuple, not a copy.
    value.SetAdaptive(EntryValueCodec::SharedIndex(FwdLayout::SingleId),
                      TupleElement::FromUInt8(shared ? 1 : 0));
    return value;
}
