#include "BlockStore/Cache/UseRecordingTransaction.h"

#include "BlockStore/Cache/CacheAllocatorBase.h"
#include "BlockStore/Cache/EvictionStrategyBase.h"
#include "Common/Log/Logger.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <unordered_set>
#include <utility>

namespace BlockStore {

UseRecordingTransaction::UseRecordingTransaction(std::shared_ptr<CacheTransactionBase> inner,
                                                 CacheAllocatorBase* allocator, Logger& logger,
                                                 std::size_t maxWaitingPages,
                                                 std::chrono::milliseconds maxDelay,
                                                 std::size_t maxHeldStoredPages)
    : inner(std::move(inner))
    , allocator(allocator)
    , logger(logger)
    , maxWaitingPages(maxWaitingPages)
    , maxDelay(maxDelay)
    , maxHeldStoredPages(maxHeldStoredPages)
{}

void UseRecordingTransaction::Begin()
{
    inner->Begin();
    touched = 0;
    if (waiting.empty())
    {
        return;
    }
    // Only a page's last use decides its place: touching the pages in the order of their last
    // uses leaves the same eviction order as touching every use, with one touch a page.
    PageDescriptors pages;
    pages.reserve(waiting.size());
    std::unordered_set<std::uint64_t> seen;
    seen.reserve(waiting.size());
    for (auto page = waiting.rbegin(); page != waiting.rend(); ++page)
    {
        if (seen.insert(*page).second)
        {
            pages.push_back(PageOnlyDescriptor(*page));
        }
    }
    std::reverse(pages.begin(), pages.end());
    try
    {
        allocator->Touch(pages);
        touched = waiting.size();
        return;
    }
    catch (const std::exception& error)
    {
        if (logger.IsEnabled(LogLevel::Warning))
        {
            logger.Log(LogLevel::Warning, "Dropping the use records of ", waiting.size(),
                       " pages: ", error.what());
        }
    }
    waiting.clear();
    inner->Rollback();
    inner->Begin();
}

void UseRecordingTransaction::Commit()
{
    inner->Commit();
    ForgetTouched();
    // Whatever was held went out with this commit.
    heldStoredPages = 0;
}

void UseRecordingTransaction::Hold()
{
    inner->Hold();
    ForgetTouched();
}

void UseRecordingTransaction::ForgetTouched()
{
    waiting.erase(waiting.begin(),
                  waiting.begin() + static_cast<std::ptrdiff_t>(std::min(touched, waiting.size())));
    touched = 0;
    oldestWaiting = Clock::now();
}

void UseRecordingTransaction::Rollback()
{
    touched = 0;
    inner->Rollback();
}

bool UseRecordingTransaction::Record(const PageDescriptors& pages)
{
    if (allocator == nullptr || pages.empty())
    {
        return false;
    }
    const Clock::time_point now = Clock::now();
    if (waiting.empty())
    {
        oldestWaiting = now;
    }
    for (const PageDescriptor& page : pages)
    {
        waiting.push_back(page.pageId);
    }
    if (waiting.size() > 2 * maxWaitingPages)
    {
        waiting.erase(waiting.begin(),
                      waiting.end() - static_cast<std::ptrdiff_t>(2 * maxWaitingPages));
    }
    return waiting.size() >= maxWaitingPages || now - oldestWaiting >= maxDelay;
}

bool UseRecordingTransaction::MayHoldStoredPages(std::size_t pages)
{
    const Clock::time_point now = Clock::now();
    if (heldStoredPages + pages >= maxHeldStoredPages ||
        (heldStoredPages != 0 && now - oldestHeldStore >= maxDelay))
    {
        return false;
    }
    if (heldStoredPages == 0)
    {
        oldestHeldStore = now;
    }
    heldStoredPages += pages;
    return true;
}

void UseRecordingTransaction::Drop()
{
    waiting.clear();
    touched = 0;
}

} // namespace BlockStore
