#pragma once

// What the component statistics handlers share when they answer: a record asked of a component
// becomes one JSON object whose members come out in ascending byte order of their names, written
// with four spaces of indentation a level. Readers of these routes compare the text, so the
// order must not depend on the order in which a handler sets the members. Stateless.

#include "Common/Containers/BandedCounter.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <iosfwd>

// A fresh object that keeps no insertion order: its members are written sorted by name.
Poco::JSON::Object MakeStatisticsObject();

// Writes the object to the reply, each member on a line of its own, four more spaces for every
// level of nesting, no line break after the closing brace.
void WriteStatisticsReply(const Poco::JSON::Object& document, std::ostream* reply);

// The counts of the counter in band order as an array of integers, one element per band; the
// band limits are not written.
template <typename T>
Poco::JSON::Array BandedCountsArray(const BandedCounter<T>& counter)
{
    Poco::JSON::Array counts;
    for (const T& count : counter.GetCounts())
    {
        counts.add(count);
    }
    return counts;
}
