/*
 * Keeps no position of its own: the cursors live in the sources, and those behind the one that
 * answers are not called, so theirs stay put.
 */
#include "BlockStore/Cache/CompositeDirtyPageIterator.h"

namespace BlockStore {

void CompositeDirtyPageIterator::Restart()
{
    for (DirtyPageIterator* iterator : iterators)
    {
        iterator->Restart();
    }
}

DirtyPageEntry CompositeDirtyPageIterator::Next()
{
    for (DirtyPageIterator* iterator : iterators)
    {
        DirtyPageEntry entry = iterator->Next();
        if (!entry.IsEmpty())
        {
            return entry;
        }
    }
    return DirtyPageEntry{};
}

} // namespace BlockStore
