#pragma once

#include "BlockStore/Cache/PageDescriptor.h"

#include <cstdint>

namespace BlockStore {

// One answer of a dirty-page source: a page and a value whose meaning is the source's own. An
// entry whose page id is all ones (the empty descriptor) stands for "no page now".
struct DirtyPageEntry
{
    bool IsEmpty() const { return page.pageId == PageDescriptor::noPage; }

    PageDescriptor page;
    std::uint64_t extra = 0;
};

// A source of dirty pages for the write-back. Driven from the cache actor only.
class DirtyPageIterator
{
public:
    virtual ~DirtyPageIterator() = default;

    // Starts the iteration again from its beginning.
    virtual void Restart() = 0;
    // The next page to upload, or the empty entry when the source has none now. A source that
    // had none must keep answering so when asked again, until it has a page.
    virtual DirtyPageEntry Next() = 0;
};

} // namespace BlockStore
