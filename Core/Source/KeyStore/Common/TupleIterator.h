#pragma once

#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/IteratorBase.h"

// The iterator of every tuple key store: plain key and value tuples in key order. A fresh
// iterator from a store is already positioned on its first record.
using TupleIterator = IteratorBase<ConstTuple, ConstTuple>;
