#pragma once

#include "BlockStore/Cache/PageDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

namespace BlockStore {

// Which pages running requests hold: the eviction filter leaves a page marked in use alone. A
// page without an entry has the default flag. Used from the cache actor only.
class PagesInUseTable
{
public:
    // Told each page id whose entry is removed.
    using RemovedHandler = std::function<void(std::uint64_t pageId)>;

    explicit PagesInUseTable(RemovedHandler onRemoved = {}, bool defaultFlag = false)
        : m_onRemoved(std::move(onRemoved))
        , m_defaultFlag(defaultFlag)
    {}

    void SetRemovedHandler(RemovedHandler onRemoved) { m_onRemoved = std::move(onRemoved); }

    void Mark(std::uint64_t pageId, bool inUse = true) { m_flags[pageId] = inUse; }
    // Drops the page's entry, telling the removed handler when there was one.
    void Remove(std::uint64_t pageId);
    bool IsInUse(std::uint64_t pageId) const;
    std::size_t GetSize() const { return m_flags.size(); }

private:
    RemovedHandler m_onRemoved;
    bool m_defaultFlag;
    std::unordered_map<std::uint64_t, bool> m_flags;
};

// The pages one request holds in use; releasing it (or destroying it) clears their marks.
class PagesInUseGuard
{
public:
    explicit PagesInUseGuard(PagesInUseTable& table)
        : m_table(&table)
    {}
    ~PagesInUseGuard() { Release(); }

    PagesInUseGuard(const PagesInUseGuard&) = delete;
    PagesInUseGuard& operator=(const PagesInUseGuard&) = delete;

    // Marks the pages in use and keeps copies of their descriptors.
    void Add(const PageDescriptors& pages);
    // Clears the marks of every page held; the guard is empty afterwards.
    void Release();
    // Clears the mark of one page it holds and stops holding it; nothing for another page.
    void Release(std::uint64_t pageId);

    const PageDescriptors& GetPages() const { return m_pages; }
    std::size_t GetCount() const { return m_pages.size(); }

private:
    PagesInUseTable* m_table;
    PageDescriptors m_pages;
};

} // namespace BlockStore
