#pragma once

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cstdint>
#include <deque>
#include <stdexcept>

// Orders queued items by their signed priority (read as item->priority) in three bands: low
// (-5 and below), middle (-4 to 0, the default priority) and high (1 and above). A band hands out
// at most `runBudget` items in a row while a lower band waits, so no band starves: with every
// band full and a budget of 5 the queue gives 30 high, 5 middle and 1 low in every 36 items.
// Items are stored and returned unchanged; the queue never frees what they point to. No lock:
// the owner serialises every call.
template <typename T>
class MessagePriorityQueue
{
public:
    // REQUIRES: runBudget >= 1 (a band without a turn could never be served); throws
    // std::invalid_argument otherwise.
    explicit MessagePriorityQueue(int runBudget)
        : runBudget(CheckedBudget(runBudget))
        , highCredit(runBudget)
        , middleCredit(runBudget)
    {}

    void PushBack(T item) { BandOf(item).push_back(std::move(item)); }

    // The item becomes the next one of its band; it still waits for its band's turn.
    void PushFront(T item) { BandOf(item).push_front(std::move(item)); }

    // The next item by band and turn. Throws InternalErrorException on an empty queue, which
    // then stays as it was.
    T PopFront()
    {
        if (!high.empty())
        {
            return PopHighRun();
        }
        if (!middle.empty())
        {
            return PopMiddleRun();
        }
        if (!low.empty())
        {
            return Take(low);
        }
        THROW_EXCEPTION(
            InternalErrorException("MessagePriorityQueue<T>::PopFront called on an empty queue"));
    }

    bool IsEmpty() const { return high.empty() && middle.empty() && low.empty(); }

private:
    using Band = std::deque<T>;

    static constexpr int lowestMiddlePriority = -4;

    Band& BandOf(const T& item)
    {
        const int priority = item->priority;
        if (priority > 0)
        {
            return high;
        }
        return priority >= lowestMiddlePriority ? middle : low;
    }

    static int CheckedBudget(int budget)
    {
        if (budget < 1)
        {
            THROW_EXCEPTION(std::invalid_argument("The run budget must be at least 1."), budget);
        }
        return budget;
    }

    static T Take(Band& band)
    {
        T item = std::move(band.front());
        band.pop_front();
        return item;
    }

    T PopHighRun()
    {
        for (;;)
        {
            if (highCredit > 0)
            {
                --highCredit;
                return Take(high);
            }
            if (!middle.empty())
            {
                if (middleCredit > 0)
                {
                    --middleCredit;
                    highCredit = runBudget;
                    return Take(middle);
                }
                // The middle band passes this turn down to the low band.
                middleCredit = runBudget;
            }
            highCredit = runBudget;
            if (!low.empty())
            {
                return Take(low);
            }
        }
    }

    T PopMiddleRun()
    {
        for (;;)
        {
            if (middleCredit > 0)
            {
                --middleCredit;
                return Take(middle);
            }
            middleCredit = runBudget;
            if (!low.empty())
            {
                return Take(low);
            }
        }
    }

    const int runBudget;
    int highCredit;
    int middleCredit;
    Band low;
    Band middle;
    Band high;
};
