#pragma once

#include "BlockStore/Cache/CacheStoreBase.h"

#include <cstdint>
#include <memory>
#include <utility>

namespace BlockStoreTest {

// A cache page file that hands every call to the page file it wraps. Tests derive from it to
// change only the calls whose failures or timing they need to bring about.
class ForwardingPageStore : public BlockStore::CacheStoreBase
{
public:
    explicit ForwardingPageStore(std::shared_ptr<BlockStore::CacheStoreBase> inner)
        : inner(std::move(inner))
    {}

    CacheVersion Open(bool reset) override { return inner->Open(reset); }
    BlockStore::CachePageCheck OpenForRecovery() override { return inner->OpenForRecovery(); }
    void Close() override { inner->Close(); }
    FutureRef<std::uint64_t> Save(std::uint64_t page, std::size_t offset, MemRange data) override
    {
        return inner->Save(page, offset, data);
    }
    void Load(std::uint64_t page, std::size_t offset, MutableBufferBase* buffer) override
    {
        inner->Load(page, offset, buffer);
    }
    bool WasClosedGracefully() override { return inner->WasClosedGracefully(); }
    void Flush() override { inner->Flush(); }
    bool IsPersistent() override { return inner->IsPersistent(); }
    std::uint64_t GetCapacity() override { return inner->GetCapacity(); }
    void Resize(std::uint64_t pageCount) override { inner->Resize(pageCount); }
    void UpdateVersion() override { inner->UpdateVersion(); }
    void SetTerminationPolicy(TerminationPolicy* policy) override
    {
        inner->SetTerminationPolicy(policy);
    }
    std::uint64_t GetPageCount() override { return inner->GetPageCount(); }

    std::shared_ptr<BlockStore::CacheStoreBase> inner;
};

} // namespace BlockStoreTest
