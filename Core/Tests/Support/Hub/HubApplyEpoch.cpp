/*
 * Decides whether an apply may go on, given its epoch fields, its session and the hub's epoch
 * table. The checks run from the fields' shape to the session's node and then to the epoch table,
 * so an apply refused early never reaches the table. Epoch refusals come back as error envelopes,
 * while malformed fields and a wrong session are thrown.
 */
#include "Support/Hub/HubApplyEpoch.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Node/Epoch.pb.h"

namespace HubTest {

std::unique_ptr<ResponseMessage> HubErrorResponse(ServiceBaseProto::ErrorType type,
                                                  const std::string& text)
{
    auto response = std::make_unique<ResponseMessage>();
    ServiceBaseProto::ResponseError& error = *response->GetContent().mutable_error();
    error.set_type(type);
    error.set_message(text);
    return response;
}

std::unique_ptr<ResponseMessage> CheckApplyEpoch(const HubApplyEpochFields& fields,
                                                 const std::string& sessionToken,
                                                 HubSessionTable& sessions, HubEpochTable& epochs,
                                                 bool openSession)
{
    // With no fields at all neither table is touched; openSession alone decides.
    if (!fields.node && !fields.epoch && !fields.connection)
    {
        if (openSession)
        {
            return nullptr;
        }
        return HubErrorResponse(ServiceBaseProto::EpochService, "The apply carries no epoch");
    }
    // Some but not all are present here, such as node and epoch without connection.
    if (!fields.node || !fields.epoch || !fields.connection)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "The apply's node_id, epoch and connection come together or not at all"));
    }
    const std::string node = std::to_string(*fields.node);
    // An empty token skips the binding. Otherwise BindNode returns the node the session now holds,
    // or an empty string for a dead session: one bound to 3 fails an apply naming 5.
    if (!sessionToken.empty())
    {
        const std::string bound = sessions.BindNode(sessionToken, node);
        if (bound != node)
        {
            THROW_EXCEPTION(UnauthorizedException(bound.empty() ? "The session is no longer valid"
                                                                : "The session belongs to node " +
                                                                      bound + ", not " + node));
        }
    }
    // Must follow the session check, because an accepted report changes the epoch table.
    const HubEpochTable::ReportResult result =
        epochs.Report(*fields.node, *fields.epoch, *fields.connection);
    if (result.result == EpochResponseMsg::ERROR_OUT_OF_CONNECTION)
    {
        return HubErrorResponse(ServiceBaseProto::EpochService,
                                "Connection " + std::to_string(*fields.connection) +
                                    " is not the current epoch connection of node " + node);
    }
    if (result.result != EpochResponseMsg::OK)
    {
        return HubErrorResponse(ServiceBaseProto::EpochService,
                                "Epoch " + std::to_string(*fields.epoch) + " of node " + node +
                                    " is below its current epoch");
    }
    return nullptr;
}

} // namespace HubTest
