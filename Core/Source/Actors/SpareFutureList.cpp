#include "Actors/SpareFutureList.h"

namespace {
// A list that held many futures keeps their buffer: not worth keeping for single awaits.
constexpr std::size_t MaxSpareCapacity = 4;

thread_local std::unique_ptr<FutureList> t_spare;
} // namespace

// Not inline: a task that calls these may park and resume on another thread, and the address of
// the thread's spare must be looked up anew each call.
std::unique_ptr<FutureList> MakeFutureListOf(const std::shared_ptr<FutureMessage>& future)
{
    if (std::unique_ptr<FutureList> list = std::move(t_spare))
    {
        list->push_back(future);
        return list;
    }
    return std::make_unique<FutureList>(1, future);
}

void RecycleFutureList(std::unique_ptr<FutureList> list)
{
    if (!list)
    {
        return;
    }
    list->clear();
    if (!t_spare && list->capacity() <= MaxSpareCapacity)
    {
        t_spare = std::move(list);
    }
}
