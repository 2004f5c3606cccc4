#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyStoreOperation.h"
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchBase.h"

#include <functional>
#include <optional>

namespace V3 {

// What the store's update handlers learn of one written key. The views are valid only during
// the handler call.
struct KeyUpdateInfo
{
    // The record key of the key's previous live or deletion record; empty when it had none.
    ConstTuple previousKey;
    // The previous record's value. A local write always engages it (empty without a previous
    // record); a remote update leaves it disengaged then.
    std::optional<Tuple> previousValue;
    // The record key just written.
    ConstTuple key;
    // The value just written (after merging); empty for a delete.
    ConstTuple value;
    KeyStoreOperation operation = KeyStoreOperation::Put;
    // The transaction's version; the zero Version for a remote update.
    Version version;
};

// Called per written key with the inner batch of the transaction; what the handler adds to the
// batch becomes part of the same transaction.
using KeyUpdateHandler = std::function<void(const KeyUpdateInfo&, ConsistentWriteBatchBase*)>;

} // namespace V3
