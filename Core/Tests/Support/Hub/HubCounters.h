#pragma once

// What the stand-in hub counts: per service and operation the calls it received, the answers
// that carried an error, the calls it never answered on purpose, the envelope bytes in and out,
// and the most calls of one connection it held at once (received, not yet answered); and the
// connections its listener accepted. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>

namespace HubTest {

struct OperationCounters
{
    std::uint64_t calls = 0;
    std::uint64_t failures = 0;
    std::uint64_t dropped = 0;
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;

    bool operator==(const OperationCounters&) const = default;
};

class HubCounters
{
public:
    void CountCall(const std::string& service, const std::string& operation, std::uint64_t bytes);
    void CountAnswer(const std::string& service, const std::string& operation, bool failed,
                     std::uint64_t bytes);
    void CountDropped(const std::string& service, const std::string& operation);
    // A call of the connection is held from BeginCall until EndCall.
    void BeginCall(const std::string& service, const std::string& operation,
                   const std::string& connection);
    void EndCall(const std::string& service, const std::string& operation,
                 const std::string& connection);
    void CountConnection();

    // Zeros when nothing was counted.
    OperationCounters Get(const std::string& service, const std::string& operation) const;
    std::uint64_t Connections() const;
    // The most calls of the operation that one connection had held at once; 0 before any.
    std::uint64_t MaxInFlight(const std::string& service, const std::string& operation) const;

    // One line: {"connections":N,"services":{"<Service>":{"<Operation>":{"calls":N,
    // "failures":N,"dropped":N,"bytesIn":N,"bytesOut":N,"maxInFlight":N}}}}.
    std::string ToJson() const;

private:
    OperationCounters& At(const std::string& service, const std::string& operation);

    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, OperationCounters> m_operations;
    std::map<std::pair<std::string, std::string>, std::uint64_t> m_maxInFlight;
    std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> m_inFlight;
    std::uint64_t m_connections = 0;
};

} // namespace HubTest
