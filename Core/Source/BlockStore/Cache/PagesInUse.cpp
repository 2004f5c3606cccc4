/*
 * Guards mark pages in a shared table and unmark them on release; removing an existing entry also
 * calls the table's handler.
 */
#include "BlockStore/Cache/PagesInUse.h"

#include <algorithm>

namespace BlockStore {

void PagesInUseTable::Remove(std::uint64_t pageId)
{
    // The entry is gone before the handler runs, so IsInUse called from there already gives the
    // default flag.
    if (m_flags.erase(pageId) != 0 && m_onRemoved)
    {
        m_onRemoved(pageId);
    }
}

bool PagesInUseTable::IsInUse(std::uint64_t pageId) const
{
    const auto found = m_flags.find(pageId);
    return found == m_flags.end() ? m_defaultFlag : found->second;
}

void PagesInUseGuard::Add(const PageDescriptors& pages)
{
    for (const PageDescriptor& page : pages)
    {
        m_table->Mark(page.pageId);
        m_pages.push_back(page);
    }
}

void PagesInUseGuard::Release()
{
    // The list is moved out first, so a handler that calls back into this guard finds it empty and
    // cannot disturb the loop.
    PageDescriptors held = std::move(m_pages);
    m_pages.clear();
    for (const PageDescriptor& page : held)
    {
        m_table->Remove(page.pageId);
    }
}

void PagesInUseGuard::Release(std::uint64_t pageId)
{
    const auto held =
        std::find_if(m_pages.begin(), m_pages.end(),
                     [pageId](const PageDescriptor& page) { return page.pageId == pageId; });
    if (held == m_pages.end())
    {
        return;
    }
    m_pages.erase(held);
    m_table->Remove(pageId);
}

} // namespace BlockStore
