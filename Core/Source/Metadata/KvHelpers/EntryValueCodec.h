#pragma once

// The forward and backward value layouts, written once for the helpers of every version that
// share them; not part of the helpers' interfaces.

#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"

#include <cstdint>

namespace EntryValueCodec {

enum class FwdLayout
{
    IdPair,   // 8 elements, element 1 the sub-tuple (link id, entry id)
    SingleId, // 8 elements, element 1 the entry id
    V4,       // 6 elements, no backward keys
};

// The index of the shared flag in the layout's value.
std::uint64_t SharedIndex(FwdLayout layout);

// The value in the adaptive encoding, allocated once.
Tuple MakeFwdValue(FwdLayout layout, const FwdValueParams& params);

// Fills the wanted outputs in one walk; the key-material outputs may be null.
void ParseFwdValue(FwdLayout layout, const ConstTuple& value, const FwdEntryFields& fields,
                   BasicMutableBuffer* cryptoKey, std::optional<MutableBuffer>* bwdCryptoKey,
                   BasicMutableBuffer* bwdChainKey);

enum class BwdLayout
{
    Full, // 5 elements: name, type, crypto key, backward crypto key, chain key
    V4,   // 3 elements: name, crypto key, type
};

Tuple MakeBwdValue(BwdLayout layout, const BwdValueParams& params);
void ParseBwdValue(BwdLayout layout, const ConstTuple& value, const BwdValueFields& fields);
std::uint8_t GetBwdType(BwdLayout layout, const ConstTuple& value);

} // namespace EntryValueCodec
