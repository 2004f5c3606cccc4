/*
 * Keeps one actor reference per position in a fixed array; every access goes through Index, so a
 * position cast from an out-of-range number throws before the array is touched.
 */
#include "FileSystem/Client/BlockStoreLayers.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <string>
#include <utility>

std::size_t BlockStoreLayers::Index(BlockStoreLayer position)
{
    const auto index = static_cast<std::size_t>(position);
    if (index >= Count)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("No block-store layer at position " + std::to_string(index)));
    }
    return index;
}

void BlockStoreLayers::Set(BlockStoreLayer position, ActorRef actor)
{
    layers[Index(position)] = std::move(actor);
}

const ActorRef& BlockStoreLayers::Get(BlockStoreLayer position) const
{
    return layers[Index(position)];
}

ActorRef BlockStoreLayers::FindLowerBlockStore(BlockStoreLayer position) const
{
    // From FileStore (6) slot 5 is tried first; with 5 and 4 empty and 3 filled, slot 3 is
    // returned. Position 0 skips the loop.
    for (std::size_t index = Index(position); index > 0; --index)
    {
        if (layers[index - 1])
        {
            return layers[index - 1];
        }
    }
    return nullptr;
}
