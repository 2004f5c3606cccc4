#pragma once

// What the recording stand-ins of the file-system tests were asked, in arrival order over every
// stand-in that shares the log, each call with the priority it was served at. A test may make
// named calls fail. Used on the actors' thread and by the test between runs.

#include "Actors/MessagePriority.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <set>
#include <string>
#include <vector>

struct CallLog
{
    struct Entry
    {
        std::string call;
        MessagePriority priority = 0;
    };

    // Appends the call; then throws InvalidStateException "<call> refused" when the test listed
    // the call in `failing`.
    void Record(const std::string& call, MessagePriority priority)
    {
        entries.push_back({call, priority});
        if (failing.count(call) != 0)
        {
            THROW_EXCEPTION(InvalidStateException(call + " refused"));
        }
    }

    // The calls alone.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        for (const Entry& entry : entries)
        {
            calls.push_back(entry.call);
        }
        return calls;
    }

    // Each call as "<call>@<priority>".
    std::vector<std::string> CallsAt() const
    {
        std::vector<std::string> calls;
        for (const Entry& entry : entries)
        {
            calls.push_back(entry.call + "@" + std::to_string(entry.priority));
        }
        return calls;
    }

    std::vector<Entry> entries;
    std::set<std::string> failing;
};
