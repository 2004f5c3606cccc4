#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"

#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>

// What the telemetry actor of a linked filespace is built from; copied into the actor.
struct TelemetryActorParams
{
    // The filespace's "ClientWebServiceHeaders" actor (serving WebServiceHeaders).
    ActorRef headers;
    // The filespace's "WebServiceFetcherActor" (serving WebServiceFetcherBase).
    ActorRef fetcher;
    // The program component ("telemetry.component", "Daemon" by default).
    std::string component;
    NodeId nodeId;
    boost::uuids::uuid filespaceId{};
    // The logged-in user and service account, when there is one.
    std::optional<boost::uuids::uuid> userId;
    std::optional<boost::uuids::uuid> serviceAccountId;
    std::optional<std::string> workspaceId;
    // "telemetry.componentVersion", the program's version by default.
    std::string componentVersion;
};
