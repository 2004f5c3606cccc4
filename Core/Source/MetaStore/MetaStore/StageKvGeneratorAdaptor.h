#pragma once

#include "MetaStore/Common/MetaStoreKvGenerator.h"
#include "MetaStore/Common/StageKvGenerator.h"

#include <memory>

// Presents a view generator written against tuples to the view stage: every record comes back
// with its key boxed into the App key space. Lives for one read.
class StageKvGeneratorAdaptor final : public StageKvGenerator
{
public:
    // REQUIRES: generator is not null.
    explicit StageKvGeneratorAdaptor(std::unique_ptr<MetaStoreKvGenerator> generator) noexcept;

    BoxedKeyValue Next(bool first) override;

    // All ones: the user's generators carry no tag of their own.
    std::uint32_t GetTag() const override;

private:
    std::unique_ptr<MetaStoreKvGenerator> generator;
};
