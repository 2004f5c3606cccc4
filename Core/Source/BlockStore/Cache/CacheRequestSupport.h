#pragma once

#include "Actors/Actor.h"
#include "Actors/ActorHost.h"
#include "Actors/ResumableActorHostBase.h"
#include "BlockStore/Cache/CacheBase.h"
#include "BlockStore/Cache/CacheStoreBase.h"
#include "BlockStore/Common/AuxDataHelper.h"
#include "BlockStore/Common/Block.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Profile/EventTracer.h"

#include <boost/numeric/conversion/converter_policies.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace BlockStore {

// The begin and exit events of one traced request call: a sequence number of that request class
// (process-wide, first value 1), the call's name, and on exit the same name followed by
// " exited" with the elapsed microseconds. Records nothing without a recording tracer, and then
// allocates nothing either: the name is kept as given and copied only into an event.
class RequestTrace
{
public:
    // REQUIRES: `name` outlives the trace (callers pass a literal).
    template <typename... Values>
    RequestTrace(EventTracer* tracer, std::atomic<std::uint64_t>& sequence, const char* name,
                 const Values&... values)
        : tracer(tracer)
        , name(name)
    {
        if (tracer != nullptr && tracer->IsRecording())
        {
            number = ++sequence;
            tracer->Trace(std::string(name), number, values...);
        }
    }

    ~RequestTrace()
    {
        if (number != 0)
        {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start);
            tracer->Trace(std::string(name) + " exited", number,
                          static_cast<std::uint64_t>(elapsed.count()));
        }
    }

    RequestTrace(const RequestTrace&) = delete;
    RequestTrace& operator=(const RequestTrace&) = delete;

private:
    EventTracer* tracer;
    const char* name;
    std::uint64_t number = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Records one event when the tracer records.
template <typename... Values>
void TraceEvent(EventTracer* tracer, const Values&... values)
{
    if (tracer != nullptr && tracer->IsRecording())
    {
        tracer->Trace(values...);
    }
}

// The block's "tag" entry, empty when it has none. Throws as Block::GetAuxData.
inline std::string BlockTag(const Block& block)
{
    if (!block.buffer.IsAllocated())
    {
        return std::string();
    }
    return AuxDataHelper::Find(block.buffer.GetAuxBuffer().GetMemRange(), "tag").value_or("");
}

// The size of the block's raw buffer as a page's stored bytes; throws
// boost::numeric::positive_overflow above 32 bits.
inline std::uint32_t StoredBytesOf(const Block& block)
{
    const std::size_t raw = block.buffer.GetRawBuffer().GetSize();
    if (raw > std::numeric_limits<std::uint32_t>::max())
    {
        throw boost::numeric::positive_overflow();
    }
    return static_cast<std::uint32_t>(raw);
}

// Adds the microseconds the scope lasted to a counter, however the scope is left.
class ElapsedMicroseconds
{
public:
    explicit ElapsedMicroseconds(std::uint64_t& total)
        : total(total)
    {}
    ~ElapsedMicroseconds()
    {
        total += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - start)
                                                .count());
    }
    ElapsedMicroseconds(const ElapsedMicroseconds&) = delete;
    ElapsedMicroseconds& operator=(const ElapsedMicroseconds&) = delete;

private:
    std::uint64_t& total;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// What a finished request still holds goes back to the cache: its unused reserved pages, and a
// shrink check when it pinned pages. Never throws, since requests call it from destructors.
inline void ReturnRequestPages(CacheBase* cache, std::uint64_t reservedPages,
                               std::uint64_t pinnedPages)
{
    ExecuteSafe([&] {
        if (reservedPages != 0)
        {
            cache->ReleasePages(reservedPages);
        }
        if (pinnedPages != 0)
        {
            cache->CheckShrink();
        }
    });
}

// Writes `ranges[i]` at offset 0 of page `pageIds[i]`, every write started before any is awaited,
// and returns each write's failure (null where it succeeded). A write that fails to start is that
// page's failure only: the writes started before it still read from their ranges, which must stay
// unchanged until the call returns, and are awaited like all the others. A write each, awaited in
// turn, cost a hand-off to the file threads and a wake-up of the fiber per page, and left the other
// file threads idle.
inline std::vector<std::exception_ptr> SavePagesTogether(CacheBase* cache,
                                                         const std::vector<std::uint64_t>& pageIds,
                                                         const std::vector<MemRange>& ranges)
{
    std::vector<FutureRef<std::uint64_t>> writes(pageIds.size());
    std::vector<std::exception_ptr> errors(pageIds.size());
    auto pending = std::make_unique<FutureList>();
    for (std::size_t i = 0; i < pageIds.size(); ++i)
    {
        try
        {
            writes[i] = cache->GetPageStore()->Save(pageIds[i], 0, ranges[i]);
            if (!writes[i]->IsDelivered())
            {
                pending->push_back(writes[i]);
            }
        }
        catch (...)
        {
            errors[i] = std::current_exception();
        }
    }
    if (!pending->empty())
    {
        cache->GetActorContext()->GetHost()->AsResumableHost()->AwaitAll(std::move(pending));
    }
    for (std::size_t i = 0; i < pageIds.size(); ++i)
    {
        if (!errors[i] && writes[i]->HasException())
        {
            errors[i] = writes[i]->GetException();
        }
    }
    return errors;
}

} // namespace BlockStore
