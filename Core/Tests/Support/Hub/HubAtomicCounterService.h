#pragma once

// The stand-in hub's atomic counter service, "AtomicCounter" (extension 103): named signed 64-bit
// counters that start at 0. INCREMENT_COUNTER adds the request's value and answers the new value
// (so the first client to draw "NodeIndex" gets 1; the hub is node 0), EXCHANGE_COUNTER stores
// the request's value and answers the old one. A request without the counter payload, or one
// whose sum leaves the 64-bit range, is answered with type 4 and nothing changes. The counters
// belong to the hub, so they outlive a restart of its services, and a hub that keeps its store
// on disk keeps them beside it (HubKeyStore.h).

#include "Support/Hub/HubServices.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace HubTest {

inline constexpr const char* AtomicCounterServiceName = "AtomicCounter";

// The counters of one hub. Thread-safe.
class HubCounterTable
{
public:
    // The new value; throws InvalidArgumentException, changing nothing, when it would overflow.
    std::int64_t Increment(const std::string& name, std::int64_t amount);
    // The old value.
    std::int64_t Exchange(const std::string& name, std::int64_t value);
    // 0 for a counter never touched.
    std::int64_t Get(const std::string& name) const;

    // The command "counter <name> <value>" (HubCommands.h): sets the counter. Throws
    // HubCommandError for a missing name or a value that is no signed 64-bit number.
    void RunCommand(std::string_view arguments);

    using Values = std::map<std::string, std::int64_t>;
    // Called with every counter after each change, under the table's lock: a hub restarted on its
    // kept store must not hand a node index out again, or two nodes would write as one and the
    // epoch chain of the first would fence the second.
    using Keeper = std::function<void(const Values&)>;

    // Replaces the counters with `values` and hands every later change to the keeper.
    void KeepIn(Values values, Keeper keeper);

private:
    // REQUIRES: the mutex is held.
    void Changed();

    mutable std::mutex m_mutex;
    Values m_values;
    Keeper m_keeper;
};

class HubAtomicCounterService : public StandInService
{
public:
    HubAtomicCounterService(HubServiceContext context, std::shared_ptr<HubCounterTable> counters);
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    // "EXCHANGE_COUNTER", "INCREMENT_COUNTER"; "unknown" for a request without the payload.
    std::string OperationOf(const RequestMessage& request) const override;

private:
    std::shared_ptr<HubCounterTable> m_counters;
};

} // namespace HubTest
