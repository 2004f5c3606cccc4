/*
 * Keeps call statistics in maps keyed by service and operation name, with one mutex around every
 * public call. Counting creates an entry on first use through At, while the readers look up
 * without inserting, so asking for an unknown operation adds nothing to the JSON. Calls in
 * progress are tallied per connection as well, but only their peak per operation is reported.
 */
#include "Support/Hub/HubCounters.h"

#include <Poco/JSON/Object.h>

#include <algorithm>
#include <sstream>

namespace HubTest {

OperationCounters& HubCounters::At(const std::string& service, const std::string& operation)
{
    // The caller must hold m_mutex, since this may insert. A new entry starts with zeros, and the
    // reference survives later inserts because std::map does not move its nodes.
    return m_operations[{service, operation}];
}

void HubCounters::CountCall(const std::string& service, const std::string& operation,
                            std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    OperationCounters& counters = At(service, operation);
    ++counters.calls;
    counters.bytesIn += bytes;
}

void HubCounters::CountAnswer(const std::string& service, const std::string& operation, bool failed,
                              std::uint64_t bytes)
{
    const std::lock_guard lock(m_mutex);
    OperationCounters& counters = At(service, operation);
    counters.failures += failed ? 1 : 0;
    counters.bytesOut += bytes;
}

void HubCounters::CountDropped(const std::string& service, const std::string& operation)
{
    const std::lock_guard lock(m_mutex);
    ++At(service, operation).dropped;
}

void HubCounters::BeginCall(const std::string& service, const std::string& operation,
                            const std::string& connection)
{
    const std::lock_guard lock(m_mutex);
    // Raised before the comparison, so a lone call already gives a peak of 1. Two overlapping
    // calls of one connection give 2, which stays after both end; one call each on two connections
    // gives 1.
    const std::uint64_t held = ++m_inFlight[{service, operation, connection}];
    std::uint64_t& most = m_maxInFlight[{service, operation}];
    most = std::max(most, held);
}

void HubCounters::EndCall(const std::string& service, const std::string& operation,
                          const std::string& connection)
{
    const std::lock_guard lock(m_mutex);
    const auto held = m_inFlight.find({service, operation, connection});
    // An end without a begin is ignored, so the unsigned count cannot wrap below zero. Erasing at
    // zero keeps finished connections from piling up in the map.
    if (held != m_inFlight.end() && --held->second == 0)
    {
        m_inFlight.erase(held);
    }
}

std::uint64_t HubCounters::MaxInFlight(const std::string& service,
                                       const std::string& operation) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_maxInFlight.find({service, operation});
    return found == m_maxInFlight.end() ? 0 : found->second;
}

void HubCounters::CountConnection()
{
    const std::lock_guard lock(m_mutex);
    ++m_connections;
}

OperationCounters HubCounters::Get(const std::string& service, const std::string& operation) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_operations.find({service, operation});
    return found == m_operations.end() ? OperationCounters{} : found->second;
}

std::uint64_t HubCounters::Connections() const
{
    const std::lock_guard lock(m_mutex);
    return m_connections;
}

std::string HubCounters::ToJson() const
{
    const std::lock_guard lock(m_mutex);
    Poco::JSON::Object services;
    for (const auto& [key, counters] : m_operations)
    {
        Poco::JSON::Object entry;
        entry.set("calls", counters.calls);
        entry.set("failures", counters.failures);
        entry.set("dropped", counters.dropped);
        entry.set("bytesIn", counters.bytesIn);
        entry.set("bytesOut", counters.bytesOut);
        const auto most = m_maxInFlight.find(key);
        entry.set("maxInFlight", most == m_maxInFlight.end() ? std::uint64_t{0} : most->second);
        // Null until the service's first operation creates the object; later operations add to
        // that same shared object.
        Poco::JSON::Object::Ptr service = services.getObject(key.first);
        if (!service)
        {
            service = new Poco::JSON::Object;
            services.set(key.first, service);
        }
        service->set(key.second, entry);
    }
    Poco::JSON::Object all;
    all.set("connections", m_connections);
    all.set("services", services);
    std::ostringstream text;
    all.stringify(text);
    return text.str();
}

} // namespace HubTest
