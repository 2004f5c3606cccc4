#pragma once

#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/StageKvGenerator.h"

#include <functional>
#include <memory>

// Makes the generator of one read of a view.
using StageKvGeneratorFactory =
    std::function<std::unique_ptr<StageKvGenerator>(TupleKeyStore*, const BoxedRange&)>;

// A stage that serves registered key ranges from generators.
class StageViewControl
{
public:
    virtual ~StageViewControl() = default;

    virtual void RegisterView(const BoxedRange& range, StageKvGeneratorFactory factory) = 0;
};
