#pragma once

#include "KeyStore/Common/KeyValue.h"

// Produces the records of a view in the user's terms: plain key and value tuples.
class MetaStoreKvGenerator
{
public:
    virtual ~MetaStoreKvGenerator() = default;

    // With true the first record of the read, with false the next one. An empty key marks the
    // end.
    virtual KeyValue Next(bool first) = 0;
};
