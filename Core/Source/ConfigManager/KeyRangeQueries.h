#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "KeyStore/Common/TupleRange.h"

#include <functional>

// A filter for metadata-store notifications that accepts exactly the keys inside the range
// (both bounds inclusive, typed tuple order). The filter holds copies of both bounds.
std::function<bool(const ConstTuple&)> MakeNotificationFilter(const TupleRange& range);

// A query without limits over the keys that begin with the prefix: the prefix itself and every
// key that extends it.
KeyRangeQuery MakePrefixRangeQuery(const Tuple& prefix);

// A point read of the key: a query whose two bounds are both the key, with the default limits,
// the live data and no flags.
KeyRangeQuery MakeSingleKeyQuery(const Tuple& key);
