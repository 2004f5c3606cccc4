#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/KeyStackVersionRecord.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "KeyStore/V3/KeyStoreService/StoredProcBase.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/StageProcResult.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"

namespace {

constexpr const char* VersionProcedure = "GetVersion";
// The newest key layout this client can read.
constexpr KeyStackVersion NewestKeyStack = KeyStackVersion::V3;

ProcParams VersionRequest()
{
    return ProcParams(VersionProcedure, Tuple(), Tuple());
}

// Stops the probe's proxy however the probe ends: a proxy left behind would keep a hub request
// slot and its name for the life of the actor system.
class StopOnExit
{
public:
    StopOnExit(ActorSystem& system, const ActorRef& actor)
        : system(system)
        , actor(actor)
    {}
    ~StopOnExit() { system.StopActor(actor, FileSystemClient::StopTimeoutSeconds); }

    StopOnExit(const StopOnExit&) = delete;
    StopOnExit& operator=(const StopOnExit&) = delete;

private:
    ActorSystem& system;
    const ActorRef& actor;
};

} // namespace

KeyStackVersion FileSystemClient::GetRemoteKeyStackVersion(ActorSystem* system,
                                                           FilespaceVersion version)
{
    const ActorRef service = system->GetActor(GetServiceAddress("KeyStoreService"));
    const ActorRef session = system->GetActor("ServerSession");
    // An empty name: the actor system numbers the proxy, so probes never collide.
    const ActorRef proxy =
        system->CreateActorOf(system->GetDefaultDispatcher(), "", [&service, &session] {
            return std::make_unique<MetaStoreProxy>(service, ActorRef(), session,
                                                    MetadataServicesHost::RemoteInFlightLimit);
        });
    const StopOnExit stop(*system, proxy);

    // The proxy adopts the hub's answer as the process's key stack before it is checked here.
    const KeyStackVersion previous = CurrentKeyStackVersion();
    StageProcResult answer;
    try
    {
        answer =
            ExternalQuery<>::AwaitCall(0, proxy, &SyncStore::InvokeStageProc, VersionRequest());
    }
    catch (const InvalidArgumentException&)
    {
        // A hub without the procedure runs the oldest key layout, whatever the filespace needs.
        Log(LogLevel::Notice, "Using key stack version 1!");
        return KeyStackVersion::V1;
    }
    const KeyStackVersion remote = ParseKeyStackVersionRecord(answer.result).keyStackVersion;
    try
    {
        if (remote > NewestKeyStack)
        {
            THROW_EXCEPTION(InvalidArgumentException("Unsupported keystack version!"));
        }
        ValidateKeyStackVersion(version, remote);
    }
    catch (...)
    {
        // A refused answer must not stay the process's key stack: every id width in the process
        // (and the next probe's own exchange) would follow a layout this client turned down.
        SetCurrentKeyStackVersion(previous);
        throw;
    }
    Log(LogLevel::Notice, "Using key stack version ", remote.GetValue());
    return remote;
}

void FileSystemClient::ValidateKeyStackVersion(FilespaceVersion version,
                                               KeyStackVersion remote) const
{
    if (remote == KeyStackVersion::V0)
    {
        THROW_EXCEPTION(InvalidStateException("Unknown remote key stack version!"));
    }
    const KeyStackVersion expected = MakeKeyStackVersion(version);
    if (expected == KeyStackVersion::V0 || expected == remote)
    {
        return;
    }
    Log(LogLevel::Error, "Cannot initialize V", version.GetValue(),
        " filespace version. The server is currently started with (or supports only) key stack "
        "version ",
        remote.GetValue(),
        ". Key stack version 1 supports V1-V3 filespaces, while version 2 supports V4+ "
        "filespaces. ");
    THROW_EXCEPTION(InvalidArgumentException("Cannot initialize filespace with version " +
                                             std::to_string(version.GetValue())));
}

void FileSystemClient::CheckFilespaceVersion(FilespaceVersion version) const
{
    if (!IsFilespaceVersionSupported(version))
    {
        Log(LogLevel::Error, "Incompatible filespace version! Client supported version: ",
            FilespaceVersion::Latest.GetValue(), ", filespace version: ", version.GetValue());
        THROW_EXCEPTION(FilespaceVersionException("Incompatible filespace version."));
    }
    Log(LogLevel::Info, "Filespace version: ", version.GetValue());
}

Tuple FileSystemClient::ReadRemoteVersionRecord(KeyStackVersion keyStack, const ActorRef& store)
{
    if (keyStack < KeyStackVersion::V2)
    {
        // The oldest layout's store (V3::KeyStoreProxy) runs procedures through its own interface
        // and parameter record, not the stage-procedure call of the newer layouts.
        return CallActor(0, store, &V3::StoredProcBase::InvokeProc,
                         V3::StoredProcBase::ProcParams(VersionProcedure))
            .result;
    }
    return CallActor(0, store, &SyncStore::InvokeStageProc, VersionRequest()).result;
}
