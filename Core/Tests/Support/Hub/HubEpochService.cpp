/*
 * Answers epoch calls from a table that holds an epoch and a current connection number for each
 * node. A node connects first and then reports its epochs under the number it was given;
 * connecting again replaces that number, so reports under the old one are refused. Changes to the
 * table are passed as a whole state to the keeper, if one is set. The service checks a call's node
 * against the one its session is bound to before it touches the table.
 */
#include "Support/Hub/HubEpochService.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Node/Epoch.pb.h"
#include "Node/NodeMessages.h"

#include <limits>
#include <string>
#include <utility>

namespace HubTest {

std::uint64_t HubEpochTable::Connect(std::uint32_t node, std::uint64_t startEpoch)
{
    const std::lock_guard lock(m_mutex);
    // A known chain is left as it is, so startEpoch counts only when the node is new: a node at
    // epoch 7 that reconnects with 3 stays at 7.
    const auto [chain, added] = m_chains.try_emplace(node);
    if (added)
    {
        chain->second.epoch = startEpoch;
    }
    chain->second.connection = ++m_lastConnection;
    Changed();
    return chain->second.connection;
}

HubEpochTable::ReportResult HubEpochTable::Report(std::uint32_t node, std::uint64_t epoch,
                                                  std::uint64_t connection)
{
    const std::lock_guard lock(m_mutex);
    const auto chain = m_chains.find(node);
    // Connection 0 counts as not connected, so a report carrying 0 is refused even when the chain
    // holds 0 too.
    if (chain == m_chains.end() || chain->second.connection == 0 ||
        chain->second.connection != connection)
    {
        return {EpochResponseMsg::ERROR_OUT_OF_CONNECTION, 0};
    }
    // Epochs may repeat but not fall. With 5 stored, 4 is out of date, 5 answers previous 5
    // without calling the keeper, and 8 answers previous 5 and is kept.
    if (epoch < chain->second.epoch)
    {
        return {EpochResponseMsg::ERROR_OUT_OF_DATE, 0};
    }
    const std::uint64_t previous = chain->second.epoch;
    chain->second.epoch = epoch;
    if (previous != epoch)
    {
        Changed();
    }
    return {EpochResponseMsg::OK, previous};
}

void HubEpochTable::Reset(std::optional<std::uint32_t> node)
{
    const std::lock_guard lock(m_mutex);
    if (node)
    {
        // Creates the chain of a node not seen before, whereas the reset of all nodes touches
        // existing chains only. Connection numbers stay, so a connected node can go on reporting
        // without a new connect.
        m_chains[*node].epoch = 0;
    }
    else
    {
        for (auto& [id, chain] : m_chains)
        {
            chain.epoch = 0;
        }
    }
    Changed();
}

void HubEpochTable::KeepIn(State state, Keeper keeper)
{
    const std::lock_guard lock(m_mutex);
    m_chains = std::move(state.chains);
    m_lastConnection = state.lastConnection;
    // Set without being called, so taking over a stored state does not write it straight back.
    m_keeper = std::move(keeper);
}

// Callers hold m_mutex, so the keeper gets its copies of the state in the order of the changes,
// and a slow keeper holds up every other use of the table.
void HubEpochTable::Changed()
{
    if (m_keeper)
    {
        m_keeper(State{m_chains, m_lastConnection});
    }
}

std::optional<std::uint64_t> HubEpochTable::EpochOf(std::uint32_t node) const
{
    const std::lock_guard lock(m_mutex);
    const auto chain = m_chains.find(node);
    if (chain == m_chains.end())
    {
        return std::nullopt;
    }
    return chain->second.epoch;
}

HubEpochService::HubEpochService(HubServiceContext context, std::shared_ptr<HubEpochTable> epochs)
    : StandInService(EpochServiceName, std::move(context))
    , m_epochs(std::move(epochs))
{
    RegisterNodeMessages();
}

std::string HubEpochService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(epoch_request) || !envelope.GetExtension(epoch_request).has_type())
    {
        return "unknown";
    }
    return EpochRequestMsg::RequestType_Name(envelope.GetExtension(epoch_request).type());
}

void HubEpochService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    if (!envelope.HasExtension(epoch_request))
    {
        THROW_EXCEPTION(InvalidArgumentException("No epoch request in the call"));
    }
    const EpochRequestMsg& call = envelope.GetExtension(epoch_request);
    const std::string node = std::to_string(call.node_id());
    if (const std::optional<HubSession> session =
            Context().sessions->Find(envelope.session_token()))
    {
        // A connect asks for the session to be bound to the node, while a report only compares
        // with the existing binding; an empty one passes. A session bound to "3" that reports for
        // node 4 is refused.
        const std::string bound = call.type() == EpochRequestMsg::CONNECT_EPOCH
                                      ? Context().sessions->BindNode(envelope.session_token(), node)
                                      : session->node;
        if (!bound.empty() && bound != node)
        {
            THROW_EXCEPTION(
                UnauthorizedException("The session belongs to node " + bound + ", not " + node));
        }
    }
    auto response = std::make_unique<ResponseMessage>();
    EpochResponseMsg& answer = *response->GetContent().MutableExtension(epoch_response);
    if (call.type() == EpochRequestMsg::CONNECT_EPOCH)
    {
        answer.set_result(EpochResponseMsg::OK);
        answer.set_connection(m_epochs->Connect(call.node_id(), call.epoch()));
    }
    else
    {
        const HubEpochTable::ReportResult result =
            m_epochs->Report(call.node_id(), call.epoch(), call.connection());
        answer.set_result(static_cast<EpochResponseMsg::ResultCode>(result.result));
        // The previous epoch is left unset on a refusal, where Report's 0 is only a filler.
        if (result.result == EpochResponseMsg::OK)
        {
            answer.set_previous_epoch(result.previousEpoch);
        }
    }
    Respond(ReplyContext::Of(*request), std::move(response));
}

std::string RunEpochResetCommand(HubEpochTable& epochs, std::string_view arguments)
{
    // Stays empty without an argument, which Reset takes to mean every node.
    std::optional<std::uint32_t> node;
    if (!arguments.empty())
    {
        node = ParseWholeNumber<std::uint32_t>(arguments, "epoch-reset: the node", 0);
    }
    epochs.Reset(node);
    return "OK";
}

} // namespace HubTest
