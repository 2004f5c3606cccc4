#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyStoreOperation.h"

#include <utility>
#include <vector>

// One key/value update as conflict strategies see it: a put or a delete of an unboxed key, the
// value tuple and the version that made the change.
struct KeyValueUpdate
{
    KeyStoreOperation kind = KeyStoreOperation::Put;
    Tuple key;
    Tuple value;
    Version version;
};

// The updates of one transaction, in the order they apply.
using TransactionUpdates = std::vector<KeyValueUpdate>;

// One conflicting key: our update first, theirs second.
using TransactionConflict = std::pair<KeyValueUpdate, KeyValueUpdate>;
using TransactionConflicts = std::vector<TransactionConflict>;
