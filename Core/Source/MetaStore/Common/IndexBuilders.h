#pragma once

#include "KeyStore/Common/KeyValue.h"
#include "MetaStore/Common/BoxedKeyValue.h"

#include <functional>

// A secondary index in the store users' terms: which keys get an entry, and the entry of a record
// (an entry with an empty key means none).
struct MetaStoreIndexBuilder
{
    std::function<bool(const ConstTuple&)> filter;
    std::function<KeyValue(const ConstKeyValue&)> builder;
};

// The same in the stages' terms; an entry whose key has no unboxed part means none.
struct StageIndexBuilder
{
    std::function<bool(const ConstBoxedKey&)> filter;
    std::function<BoxedKeyValue(const ConstBoxedKey&, const ConstBoxedValue&)> builder;
};
