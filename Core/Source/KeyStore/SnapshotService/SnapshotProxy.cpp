#include "KeyStore/SnapshotService/SnapshotProxy.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/SnapshotService/SnapshotMessages.h"
#include "KeyStore/SnapshotService/SnapshotRequest.pb.h"

#include <memory>
#include <string>
#include <utility>

namespace {

// The snapshot list of an answer, in the hub's order, with the nil schedule id. Throws what
// VersionVector::Deserialize throws for a record's version (std::bad_cast below 8 bytes,
// SerializationException for a count its bytes cannot hold): no partial list.
SnapshotList SnapshotsOf(const SnapshotResponseMsg& answer)
{
    SnapshotList snapshots;
    snapshots.reserve(static_cast<std::size_t>(answer.snapshots_size()));
    for (const SnapshotMsg& record : answer.snapshots())
    {
        SnapshotInfo& info = snapshots.emplace_back();
        info.id = record.id();
        info.state = static_cast<SnapshotState>(record.state() & 0xFFu);
        info.name = record.name();
        info.version =
            VersionVector::Deserialize(MemRange(record.version().data(), record.version().size()));
        info.creationTime = record.creation_time();
    }
    return snapshots;
}

} // namespace

SnapshotProxy::SnapshotProxy(const ActorRef& service, const ActorRef& sessionTokenSource)
    : ProxyBase(service, ActorRef(), sessionTokenSource, CheckInterval,
                ProxyUnthrottled::maxInFlight, ProxyUnthrottled::rate, ProxyUnthrottled::burst,
                ProxyUnthrottled::queueCredit)
{
    // An answer parsed before the extension is known keeps its list among the unknown bytes,
    // and every call would read an empty list.
    RegisterSnapshotMessages();
}

template <typename Fill>
SnapshotList SnapshotProxy::Request(Fill fill)
{
    std::unique_ptr<RequestMessage> request = CreateRequest();
    fill(*request->GetContent().MutableExtension(snapshot_request));
    std::unique_ptr<ResponseMessage> response = SendAndAwait(std::move(request), CallTimeLimit);
    return SnapshotsOf(response->GetContent().GetExtension(snapshot_response));
}

SnapshotList SnapshotProxy::CreateSnapshot(const std::string& name)
{
    const Logger& logger = GetLogger();
    try
    {
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, "Creating snapshot...");
        }
        SnapshotList snapshots = Request([&name](SnapshotRequestMsg& payload) {
            payload.set_request_type(SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST);
            payload.set_name(name);
        });
        if (snapshots.empty())
        {
            // The hub is expected to list the new snapshot; without it there is no record to
            // name, and the caller still gets the list as received.
            if (logger.IsEnabled(LogLevel::Warning))
            {
                logger.Log(LogLevel::Warning, "The hub listed no snapshot after creating snapshot ",
                           name);
            }
        }
        else if (logger.IsEnabled(LogLevel::Info))
        {
            const SnapshotInfo& created = snapshots.back();
            logger.Log(LogLevel::Info, "Snapshot ", created.id, " (", created.name, ") created.");
        }
        return snapshots;
    }
    catch (...)
    {
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error,
                       CurrentExceptionToString("Failed to create snapshot " + name + ": "));
        }
        throw;
    }
}

SnapshotList SnapshotProxy::CreateScheduledSnapshot(const std::string&, const boost::uuids::uuid&)
{
    THROW_EXCEPTION(NotImplementedException());
}

SnapshotList SnapshotProxy::DeleteSnapshot(std::uint32_t id)
{
    const Logger& logger = GetLogger();
    try
    {
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, "Starting the deletion of snapshot ", id, "...");
        }
        SnapshotList snapshots = Request([id](SnapshotRequestMsg& payload) {
            payload.set_request_type(SnapshotRequestMsg::DELETE_SNAPSHOT_REQUEST);
            payload.set_snapshot_id(id);
        });
        if (logger.IsEnabled(LogLevel::Info))
        {
            logger.Log(LogLevel::Info, "Snapshot ", id, " deleted.");
        }
        return snapshots;
    }
    catch (...)
    {
        if (logger.IsEnabled(LogLevel::Error))
        {
            logger.Log(LogLevel::Error, CurrentExceptionToString("Failed to delete snapshot " +
                                                                 std::to_string(id) + ": "));
        }
        throw;
    }
}

SnapshotList SnapshotProxy::ListSnapshots()
{
    return Request([](SnapshotRequestMsg& payload) {
        payload.set_request_type(SnapshotRequestMsg::LIST_SNAPSHOTS_REQUEST);
    });
}

SnapshotStats SnapshotProxy::GetSnapshotStats() const
{
    THROW_EXCEPTION(NotImplementedException());
}
