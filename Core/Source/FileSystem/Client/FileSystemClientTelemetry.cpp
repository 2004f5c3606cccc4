/*
 * Creates the telemetry client actor from the node's index and two stores of the metadata
 * services, and posts events to the telemetryActor reference. The two property helpers edit the
 * map they are given and no state of the client.
 */
#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "Node/Node.h"
#include "Telemetry/TelemetryActorBase.h"
#include "Telemetry/TelemetryClient.h"

void FileSystemClient::CreateTelemetryClient()
{
    // Snapshot mounts read a past state: what they would record would misdescribe this node.
    const bool live = startOptions.mountKind != 1 && startOptions.mountKind != 2;
    // Both node and metadataServices are dereferenced unchecked, so they must be set up before
    // this call.
    const NodeId nodeId = node->GetNodeInfo().nodeIndex;
    const ActorRef& keyStore = metadataServices->GetKeyStore();
    const ActorRef& syncStore = metadataServices->GetRemoteKeyStoreProxy();
    telemetryClient =
        System().CreateActorOf(System().GetDefaultDispatcher(), "TelemetryClient", [&] {
            return std::make_unique<V6::TelemetryClient>(nodeId, keyStore, syncStore, live);
        });
}

void FileSystemClient::SendTelemetryEvent(const std::string& name,
                                          const Poco::JSON::Object::Ptr& body,
                                          const std::optional<std::string>& source) const
{
    // The call does not wait for the event to be handled, so the caller gets no result back.
    CallActorNoWait(0, telemetryActor, &TelemetryActorBase::SendEvent, name, body, source);
}

void FileSystemClient::SetTelemetryProperty(TelemetryProperties& properties,
                                            const std::string& name, const std::string& value)
{
    properties.insert_or_assign(name, value);
}

bool FileSystemClient::RemoveTelemetryProperty(TelemetryProperties& properties,
                                               const std::string& name)
{
    // erase returns how many entries went, so a name that was absent gives false.
    return properties.erase(name) > 0;
}
