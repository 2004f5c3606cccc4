#pragma once

#include "Actors/EventHandlerBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <vector>

// The subscribers of one event source, in registration order, at most one of each (handler
// equality decides). Not thread-safe: the source uses it on its own thread.
template <typename... Args>
class EventHandlers
{
public:
    using Handler = EventHandlerBase<Args...>;

    // Appends the handler unless an equal one is in the list; returns whether it was added.
    // Throws InvalidArgumentException for an empty handler.
    bool Add(std::shared_ptr<Handler> handler)
    {
        if (!handler)
        {
            THROW_EXCEPTION(InvalidArgumentException("Empty event handler"));
        }
        if (Find(*handler) != handlers.end())
        {
            return false;
        }
        handlers.push_back(std::move(handler));
        return true;
    }

    // Removes the handler equal to the given one; returns whether there was one. An empty
    // handler removes nothing.
    bool Remove(const std::shared_ptr<Handler>& handler)
    {
        if (!handler)
        {
            return false;
        }
        const auto found = Find(*handler);
        if (found == handlers.end())
        {
            return false;
        }
        handlers.erase(found);
        return true;
    }

    // Calls every handler, in registration order, each with its own copy of the values. A
    // handler that registers or deregisters during the call changes the list for the next
    // event only. Errors of a handler reach the caller; the handlers after it are not called.
    void Notify(const Args&... args) const
    {
        const std::vector<std::shared_ptr<Handler>> current = handlers;
        for (const auto& handler : current)
        {
            handler->Handle(args...);
        }
    }

    // Calls every handler like Notify, each under its own guard: what one throws is handed to
    // `onFailure` (called with the std::exception_ptr, inside the handler's catch) and the
    // handlers after it are still called. For sources whose subscribers are independent.
    template <typename OnFailure>
    void NotifyEach(const OnFailure& onFailure, const Args&... args) const
    {
        const std::vector<std::shared_ptr<Handler>> current = handlers;
        for (const auto& handler : current)
        {
            try
            {
                handler->Handle(args...);
            }
            catch (...)
            {
                onFailure(std::current_exception());
            }
        }
    }

    std::size_t Size() const { return handlers.size(); }
    bool IsEmpty() const { return handlers.empty(); }

private:
    typename std::vector<std::shared_ptr<Handler>>::iterator Find(const Handler& wanted)
    {
        return std::find_if(handlers.begin(), handlers.end(),
                            [&wanted](const auto& handler) { return handler->IsEqual(wanted); });
    }

    std::vector<std::shared_ptr<Handler>> handlers;
};
