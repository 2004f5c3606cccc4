#include "MetaStore/MetaStore/MetaStoreViewIterator.h"

MetaStoreViewIterator::MetaStoreViewIterator(std::unique_ptr<StageKvGenerator> generator) noexcept
    : generator(std::move(generator))
{}

bool MetaStoreViewIterator::IsValid() const
{
    return current.key.HasKey();
}

void MetaStoreViewIterator::MoveFirst()
{
    if (atFirst)
    {
        return;
    }
    current = generator->Next(true);
    atFirst = true;
}

void MetaStoreViewIterator::MoveNext()
{
    current = generator->Next(false);
    atFirst = false;
}

std::int32_t MetaStoreViewIterator::GetTag() const
{
    // Generators without a tag of their own answer all ones, which reads as -1: no tag.
    return static_cast<std::int32_t>(generator->GetTag());
}
