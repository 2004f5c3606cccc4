#pragma once

// The stand-in hub's "EpochService": per node an epoch connection c[n], a new one at each
// CONNECT_EPOCH, and an epoch E[n]. A connect of a node never seen sets E[n] to the start epoch.
// REPORT_EPOCH answers ERROR_OUT_OF_CONNECTION on any connection but c[n], ERROR_OUT_OF_DATE for
// an epoch below E[n], and otherwise previous_epoch = E[n], after which E[n] takes the epoch.
// Only reports move E[n]: the stand-in sees no metadata updates.
//
// The first CONNECT_EPOCH of a session binds the session to its node (HubSessionTable::BindNode);
// a later call of that session naming another node is answered with type 6. Operations:
// "CONNECT_EPOCH", "REPORT_EPOCH" ("unknown" for a request without the epoch payload, which is
// answered with type 4).

#include "Support/Hub/HubServices.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace HubTest {

inline constexpr const char* EpochServiceName = "EpochService";

// The epoch chains, kept across a restart of the services. Thread-safe.
class HubEpochTable
{
public:
    struct ReportResult
    {
        // An EpochResponseMsg::ResultCode.
        int result = 0;
        std::uint64_t previousEpoch = 0;
    };

    // Opens a new connection for the node and returns it (the first is 1).
    std::uint64_t Connect(std::uint32_t node, std::uint64_t startEpoch);
    ReportResult Report(std::uint32_t node, std::uint64_t epoch, std::uint64_t connection);
    // Sets E[n] of the node to 0, or of every node known when none is given, as a hub that lost
    // the chain. A node never seen is known from then on, with no connection.
    void Reset(std::optional<std::uint32_t> node);
    // E[n]; absent for a node never seen.
    std::optional<std::uint64_t> EpochOf(std::uint32_t node) const;

    struct Chain
    {
        std::uint64_t connection = 0; // 0: none open
        std::uint64_t epoch = 0;

        bool operator==(const Chain&) const = default;
    };
    struct State
    {
        std::map<std::uint32_t, Chain> chains;
        std::uint64_t lastConnection = 0;

        bool operator==(const State&) const = default;
    };
    // Called with the whole table after every change, under the table's lock, so that a hub
    // that keeps its store on disk fences the same nodes after a restart of its process.
    using Keeper = std::function<void(const State&)>;

    // Replaces the table with `state` and hands every later change to the keeper.
    void KeepIn(State state, Keeper keeper);

private:
    // REQUIRES: the mutex is held.
    void Changed();

    mutable std::mutex m_mutex;
    std::map<std::uint32_t, Chain> m_chains;
    std::uint64_t m_lastConnection = 0;
    Keeper m_keeper;
};

class HubEpochService : public StandInService
{
public:
    HubEpochService(HubServiceContext context, std::shared_ptr<HubEpochTable> epochs);
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    std::string OperationOf(const RequestMessage& request) const override;

private:
    std::shared_ptr<HubEpochTable> m_epochs;
};

// The command "epoch-reset [node]" (HubCommands.h): resets the chains and answers "OK".
std::string RunEpochResetCommand(HubEpochTable& epochs, std::string_view arguments);

} // namespace HubTest
