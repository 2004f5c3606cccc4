/*
 * Hands puts and deletes to a plain batch without their old values, and replays that batch to a
 * visitor with a fixed old value for each kind of operation.
 */
#include "KeyStore/V3/ConsistentKeyStore/ConsistentWriteBatchAdapter.h"

#include <functional>

namespace V3 {

ConsistentWriteBatchAdapter::ConsistentWriteBatchAdapter(std::shared_ptr<WriteBatch> batch)
    : batch(std::move(batch))
{}

void ConsistentWriteBatchAdapter::Put(const MemRange& key, const MemRange& value,
                                      const OptionalValue& /*oldValue*/)
{
    batch->Put(key, value);
}

void ConsistentWriteBatchAdapter::Delete(const MemRange& key, const OptionalValue& /*oldValue*/)
{
    batch->Delete(key);
}

std::uint64_t ConsistentWriteBatchAdapter::GetCount() const
{
    return batch->GetCount();
}

void ConsistentWriteBatchAdapter::Visit(const Visitor& visitor) const
{
    if (!visitor)
    {
        // Tested up front, because a batch with no entries would never call the visitor and the
        // mistake would pass unnoticed.
        throw std::bad_function_call();
    }
    batch->Visit([&](KeyStoreOperation operation, const MemRange& key, const MemRange& value) {
        switch (operation)
        {
        case KeyStoreOperation::Put:
            visitor(operation, key, value, std::nullopt);
            break;
        case KeyStoreOperation::Delete:
            // The empty range is a present value of zero bytes: the visitor sees a key that
            // existed, where std::nullopt would read as no old value.
            visitor(operation, key, std::nullopt, MemRange());
            break;
        }
    });
}

} // namespace V3
