/*
 * Each call pulls one record from the wrapped generator and re-boxes it, handing the first flag
 * through unchanged, so the position in the data is kept by the wrapped generator alone.
 */
#include "MetaStore/MetaStore/StageKvGeneratorAdaptor.h"

#include "MetaStore/Common/KeySpace.h"

#include <limits>

StageKvGeneratorAdaptor::StageKvGeneratorAdaptor(
    std::unique_ptr<MetaStoreKvGenerator> wrapped) noexcept
    : generator(std::move(wrapped))
{}

BoxedKeyValue StageKvGeneratorAdaptor::Next(bool first)
{
    const KeyValue record = generator->Next(first);
    return BoxedKeyValue(BoxedKey(KeySpaces::App, record.key), BoxedValue::FromValue(record.value));
}

std::uint32_t StageKvGeneratorAdaptor::GetTag() const
{
    return std::numeric_limits<std::uint32_t>::max();
}
