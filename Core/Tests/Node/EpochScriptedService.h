#pragma once

// Test support: an in-process EpochBase actor whose answers the test scripts, recording each call.
// Each operation runs its answer function on the actor (which may throw to fail the call); without
// one, ConnectEpoch answers connection 1 and ReportEpoch answers `epoch - 1`, a chain that goes on.
// The script is shared with the test and thread-safe.

#include "Actors/CallableActor.h"
#include "Node/EpochBase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace EpochTest {

struct EpochCall
{
    enum class Type
    {
        Connect,
        Report,
    };
    Type type;
    std::uint32_t nodeId;
    std::uint64_t epoch;
    std::uint64_t connection; // 0 for Connect
    bool operator==(const EpochCall&) const = default;
};

class EpochScript
{
public:
    using ConnectAnswer = std::function<std::uint64_t(NodeId, std::uint64_t)>;
    using ReportAnswer = std::function<std::uint64_t(NodeId, std::uint64_t, std::uint64_t)>;

    void OnConnect(ConnectAnswer answer)
    {
        std::lock_guard lock(mutex);
        connect = std::move(answer);
    }
    void OnReport(ReportAnswer answer)
    {
        std::lock_guard lock(mutex);
        report = std::move(answer);
    }
    std::vector<EpochCall> Calls() const
    {
        std::lock_guard lock(mutex);
        return calls;
    }

    std::uint64_t Connect(NodeId nodeId, std::uint64_t startEpoch)
    {
        ConnectAnswer answer;
        {
            std::lock_guard lock(mutex);
            calls.push_back({EpochCall::Type::Connect, nodeId, startEpoch, 0});
            answer = connect;
        }
        return answer ? answer(nodeId, startEpoch) : 1;
    }
    std::uint64_t Report(NodeId nodeId, std::uint64_t epoch, std::uint64_t connection)
    {
        ReportAnswer answer;
        {
            std::lock_guard lock(mutex);
            calls.push_back({EpochCall::Type::Report, nodeId, epoch, connection});
            answer = report;
        }
        return answer ? answer(nodeId, epoch, connection) : epoch - 1;
    }

private:
    mutable std::mutex mutex;
    ConnectAnswer connect;
    ReportAnswer report;
    std::vector<EpochCall> calls;
};

class EpochScriptedService : public CallableActor<EpochBase>
{
public:
    explicit EpochScriptedService(std::shared_ptr<EpochScript> script)
        : script(std::move(script))
    {}

    std::uint64_t ConnectEpoch(NodeId nodeId, std::uint64_t startEpoch) override
    {
        return script->Connect(nodeId, startEpoch);
    }
    std::uint64_t ReportEpoch(NodeId nodeId, std::uint64_t epoch, std::uint64_t connection) override
    {
        return script->Report(nodeId, epoch, connection);
    }

private:
    std::shared_ptr<EpochScript> script;
};

} // namespace EpochTest
