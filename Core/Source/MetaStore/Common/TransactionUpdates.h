#pragma once

#include "KeyStore/Common/KeyValue.h"

#include <utility>
#include <vector>

// The updates of one transaction, in the order they apply.
using TransactionUpdates = std::vector<KeyValueUpdate>;

// One conflicting key: our update first, theirs second.
using TransactionConflict = std::pair<KeyValueUpdate, KeyValueUpdate>;
using TransactionConflicts = std::vector<TransactionConflict>;
