#pragma once

#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchBase.h"

#include <memory>

namespace V3 {

// A ConsistentWriteBatchBase over a plain key-store batch that ignores old values: the batch of
// ConsistentKeyStoreAdapter. Visit reports no old value for a put and an empty one for a delete.
class ConsistentWriteBatchAdapter final : public ConsistentWriteBatchBase
{
public:
    explicit ConsistentWriteBatchAdapter(std::shared_ptr<WriteBatch> batch);

    void Put(const MemRange& key, const MemRange& value, const OptionalValue& oldValue) override;
    void Delete(const MemRange& key, const OptionalValue& oldValue) override;
    std::uint64_t GetCount() const override;
    // Throws std::bad_function_call for an empty visitor.
    void Visit(const Visitor& visitor) const override;
    const std::shared_ptr<WriteBatch>& GetWriteBatch() const override { return batch; }

private:
    const std::shared_ptr<WriteBatch> batch;
};

} // namespace V3
