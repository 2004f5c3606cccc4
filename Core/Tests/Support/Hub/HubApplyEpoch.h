#pragma once

// The node and epoch rule of the stand-in's applies, one for every key-store service it runs: an
// apply names the session's node (a session bound to no node is bound by it, as an epoch connect
// does, so that a client that logs in again after a restart goes on with its epoch connection),
// else UnauthorizedException (type 6); it carries that node's current epoch connection and an
// epoch of at least E[n] of the epoch table (which then takes it), else type 7; without epoch
// fields it is type 7 unless sessions are open. Fields given in part are the caller's fault
// (InvalidArgumentException, type 4).

#include "Service/ServiceBase/ServiceMessages.h"
#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubSessions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace HubTest {

// The epoch fields of one apply, each present or not.
struct HubApplyEpochFields
{
    std::optional<std::uint32_t> node;
    std::optional<std::uint64_t> epoch;
    std::optional<std::uint64_t> connection;
};

// The refusal of the apply (an envelope with the error only), or null when it may go on.
std::unique_ptr<ResponseMessage> CheckApplyEpoch(const HubApplyEpochFields& fields,
                                                 const std::string& sessionToken,
                                                 HubSessionTable& sessions, HubEpochTable& epochs,
                                                 bool openSession);

// An envelope answer carrying only the error.
std::unique_ptr<ResponseMessage> HubErrorResponse(ServiceBaseProto::ErrorType type,
                                                  const std::string& text);

} // namespace HubTest
