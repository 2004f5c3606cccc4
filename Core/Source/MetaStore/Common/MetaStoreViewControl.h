#pragma once

#include "KeyStore/Common/TupleKeyStore.h"
#include "KeyStore/Common/TupleRange.h"
#include "MetaStore/Common/MetaStoreKvGenerator.h"

#include <functional>
#include <memory>

// Makes the generator of one read of a view, in the store users' terms.
using MetaStoreKvGeneratorFactory =
    std::function<std::unique_ptr<MetaStoreKvGenerator>(TupleKeyStore*, const TupleRange&)>;

// Serves registered key ranges from generators instead of stored records.
class MetaStoreViewControl
{
public:
    virtual ~MetaStoreViewControl() = default;

    virtual void RegisterView(const TupleRange& range, MetaStoreKvGeneratorFactory factory) = 0;
};
