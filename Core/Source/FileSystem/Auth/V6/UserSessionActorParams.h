#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "Common/FileSpace/FilespaceVersion.h"

#include <boost/uuid/uuid.hpp>

#include <memory>
#include <string>

class ServerCryptoConfig;

namespace Auth::V6 {

// What the filespace client builds the V6 user-session actor from.
struct UserSessionActorParams
{
    // The filespace's metadata-store actor: the tuple key store of the share records, the
    // observable of principal changes and the metadata cache's control.
    ActorRef keyStore;
    // Where a logged-in session registers for stale-metadata notices; may be empty.
    ActorRef staleMetadata;
    ActorRef serverSession;
    // The metadata store that runs the hub's stored procedures.
    ActorRef metaStore;
    // The hub's principal service.
    ActorRef principalService;
    std::string filespaceName;
    boost::uuids::uuid filespaceId{};
    FilespaceVersion filespaceVersion{};
    // The hub's public key, which encrypts the stored keys of SCRAM records.
    std::shared_ptr<const ServerCryptoConfig> serverCrypto;
    // The node this client writes principal records under.
    NodeId nodeId;
    // False: no SCRAM login record is written for a password.
    bool scramEnabled = true;
};

} // namespace Auth::V6
