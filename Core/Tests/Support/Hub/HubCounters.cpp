#include "Support/Hub/HubCounters.h"

#include <Poco/JSON/Object.h>

#include <sstream>

namespace HubTest {

OperationCounters& HubCounters::At(const std::string& service, const std::string& operation)
{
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
