/*
 * Reads and writes forward values by handing the IdPair layout to the shared codec. Every method
 * here must use that same layout, since it decides where the elements sit.
 */
#include "Metadata/KvHelpers/FwdKvHelper.h"

#include "Metadata/KvHelpers/BwdKvHelper.h"
#include "Metadata/KvHelpers/EntryValueCodec.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"

using EntryValueCodec::FwdLayout;

FwdKvHelper::FwdKvHelper()
    : FwdBase(std::make_unique<BwdKvHelper>())
{}

Tuple FwdKvHelper::MakeValue(const ::FwdValueParams& params) const
{
    return EntryValueCodec::MakeFwdValue(FwdLayout::IdPair, params);
}

bool FwdKvHelper::IsShared(const ConstTuple& value) const
{
    // The flag is the last of the eight elements, index 7. Any nonzero number counts as shared,
    // though SetShared writes only 0 or 1.
    return value.Get(EntryValueCodec::SharedIndex(FwdLayout::IdPair)).GetWord() != 0;
}

void FwdKvHelper::ParseValue(const ConstTuple& value, const ::FwdEntryCryptoFields& fields) const
{
    EntryValueCodec::ParseFwdValue(FwdLayout::IdPair, value, fields, fields.cryptoKey,
                                   fields.bwdCryptoKey, fields.bwdChainKey);
}

void FwdKvHelper::ParseValue(const ConstTuple& value, const FwdEntryFields& fields) const
{
    // The null pointers stand in for the three key outputs, so this overload delivers no keys.
    EntryValueCodec::ParseFwdValue(FwdLayout::IdPair, value, fields, nullptr, nullptr, nullptr);
}

Tuple& FwdKvHelper::SetShared(Tuple& value, bool shared) const
{
    // Replaces the one element in the caller's tuple and returns that same tuple, not a new one.
    value.SetAdaptive(EntryValueCodec::SharedIndex(FwdLayout::IdPair),
                      TupleElement::FromUInt8(shared ? 1 : 0));
    return value;
}

LinkId FwdKvHelper::GetLinkId(const ConstTuple& value) const
{
    // Element 1 nests both ids: the link id comes first, and GetEntryId takes the second.
    return KvHelperSupport::AsTuple(value.Get(1)).Get(0).AsFileId();
}

FileId FwdKvHelper::GetEntryId(const ConstTuple& value) const
{
    return KvHelperSupport::AsTuple(value.Get(1)).Get(1).AsFileId();
}
