#pragma once

#include "MetaStore/MetaStoreSynchronizer/MetaStoreGCBase.h"

class MetaStoreGCStore;

// The GC object of a stage that does not collect itself: it reads the GC time from the store on
// every call and refuses filters and runs with NotImplementedException.
class MetaStoreGCTimeAccessor final : public MetaStoreGCBase
{
public:
    // The store is not owned and must outlive this object.
    explicit MetaStoreGCTimeAccessor(MetaStoreGCStore& store)
        : store(store)
    {}

    void Load() override {}
    void Stop() override {}
    void RegisterGCFilter(const StageGCFilter& filter) override;
    Version GetGCTime() override;
    std::uint64_t PerformGC(const Version& until) override;
    // Four zeros.
    MetaStoreGCPerf GetGCPerf() const override { return {}; }

private:
    MetaStoreGCStore& store;
};
