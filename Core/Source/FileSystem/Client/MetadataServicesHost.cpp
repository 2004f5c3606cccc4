/*
 * Creates, drives and stops the actors behind a filespace's metadata. CreateServices has to come
 * first: it fills the three actor references that everything else works with. After that most
 * operations are single blocking queries to keyStore, each through a different interface of that
 * actor, while DeleteLocalMetadataOnHub goes through the proxy to the hub. StartServices also
 * gathers the store's times for the log and telemetry, and CheckMetadataFileUtilization compares
 * the database file on disk with what the key store reports.
 */
#include "FileSystem/Client/MetadataServicesHost.h"

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Common/Tuple/Tuple.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "FileSystem/Auth/V6/PrincipalManagerHelpers/PrincipalKeyValueHelper.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/MetadataServicesHostKeyStore.h"
#include "KeyStore/Common/TupleKeyComparator.h"
#include "MetaStore/Common/MetaStoreControlInternal.h"
#include "MetaStore/Common/MetaStoreModTime.h"
#include "MetaStore/Common/MetaStoreSetupControl.h"
#include "MetaStore/Common/MetaStoreSynchronizerTime.h"
#include "MetaStore/Common/ProcParams.h"
#include "MetaStore/Common/SyncStore.h"
#include "MetaStore/Common/UpgradeProcedure.h"
#include "MetaStore/MetaStoreClient/ClientMetaStoreActor.h"
#include "MetaStore/MetaStoreClient/MetaStoreServices.h"
#include "MetaStore/MetaStoreProxy/MetaStoreProxy.h"
#include "Metadata/FileSystemProcNames.h"

#include <Poco/Util/AbstractConfiguration.h>
#include <boost/filesystem.hpp>

#include <utility>

namespace MetadataServicesHostLocal {

// The logger is built on the first call, which C++ makes thread-safe, so it does not depend on the
// initialisation order of other static objects.
const Logger& HostLogger()
{
    static const Logger logger("MetadataServicesHost");
    return logger;
}

// The method pointer selects the interface, so one ActorRef can be asked through several of them.
// The deduced return type is a plain auto, so the caller gets a value and never a reference into
// the actor.
template <typename Method, typename... Args>
auto Ask(const ActorRef& target, Method method, Args&&... args)
{
    return ExternalQuery<>::AwaitCall(0, target, method, std::forward<Args>(args)...);
}

} // namespace MetadataServicesHostLocal

void RecordTelemetryProperty(TelemetryProperties& properties, const std::string& name,
                             const std::string& value)
{
    properties.emplace(name, value);
}

MetadataServicesHost::MetadataServicesHost(const MetadataServicesParams& params)
    : params(params)
{}

MetadataServicesHost::~MetadataServicesHost() = default;

ActorSystem& MetadataServicesHost::System() const
{
    // Neither pointer is checked: environment and its actorSystem must be set before the first
    // call.
    return *params.environment->actorSystem;
}

void MetadataServicesHost::CreateServices()
{
    // Stands outside the try block, so a refusal is neither logged there nor followed by
    // StopActors; no actor exists yet. A null configuration or an absent key counts as false.
    if (params.environment->configuration != nullptr &&
        params.environment->configuration->getBool(DisableIntegrityCheckKey, false))
    {
        THROW_EXCEPTION(NotImplementedException(
            "Disabling the metadata integrity check is not supported for V4 filespaces."));
    }
    try
    {
        // The proxy has to come before the key store: CreateClientMetaStore hands
        // remoteKeyStoreProxy to the new store actor, which would otherwise get an empty
        // reference.
        remoteKeyStoreProxy = CreateRemoteKeyStoreProxy();
        params.startupGuard->RunCriticalPath([this] { CreateAndCheckKeyStore(); },
                                             CriticalPathReason, CurrentKeyStackVersion());
        // Reached only when the critical path has passed. After a failure inside it this reference
        // stays empty, and StopActors skips it.
        fileSystemMetaStore = keyStore;
    }
    catch (const std::exception& error)
    {
        const DefaultLogger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error,
                    "Failed to create MetadataServicesHost service: ", error.what());
        }
        // The actors must be stopped before the exception leaves, because the factory then
        // destroys the host and the destructor stops nothing. The bare throw keeps the exception's
        // original type.
        StopActors();
        throw;
    }
}

ActorRef MetadataServicesHost::CreateRemoteKeyStoreProxy()
{
    const ActorRef hub = System().GetActor(params.actorPath(HubKeyStoreServiceName));
    // The lambda captures copies and not the host, so the proxy's creation does not depend on the
    // host's lifetime.
    return System().CreateActorOf(
        System().GetDefaultDispatcher(), RemoteKeyStoreName,
        [hub, heartbeat = params.serverSession, token = params.serverSessionSecond] {
            return std::make_unique<MetaStoreProxy>(hub, heartbeat, token, RemoteInFlightLimit);
        });
}

std::unique_ptr<Actor> MetadataServicesHost::CreateClientMetaStore(ClientMetaStoreParams& params)
{
    // The parameter hides the member of the same name; only the proxy reference comes from the
    // host.
    return ClientMetaStoreActor::Create(params, remoteKeyStoreProxy);
}

void MetadataServicesHost::StartServices(const ActorRef& configManager)
{
    // The times are read before the services start, so they describe the store as it was found. If
    // one of these queries throws, the services are not started.
    LogStartupTimes();
    MetadataServicesHostLocal::Ask(keyStore, &MetaStoreServices::StartServices, configManager);
}

void MetadataServicesHost::LogStartupTimes()
{
    // Queried outside the log-level test below, because the telemetry records need the three
    // values even when info logging is off.
    const Version syncTime =
        MetadataServicesHostLocal::Ask(keyStore, &MetaStoreSynchronizerTime::GetHubTimeLocal);
    const Version modTime = MetadataServicesHostLocal::Ask(keyStore, &MetaStoreModTime::GetModTime);
    const Version modTimeOnRemote =
        MetadataServicesHostLocal::Ask(keyStore, &MetaStoreSynchronizerTime::GetSynchronizerTime);
    if (MetadataServicesHostLocal::HostLogger().IsEnabled(LogLevel::Info))
    {
        MetadataServicesHostLocal::HostLogger().Log(
            LogLevel::Info, "Starting metadata services host with mTime: ", modTime.ToString(),
            ", sTime: ", syncTime.ToString(), ", mTimeOnRemote: ", modTimeOnRemote.ToString());
    }
    // RecordTelemetryProperty does not overwrite, so if this runs twice on the same properties,
    // the times of the first run stay.
    RecordProperty("SyncTime", syncTime.ToString());
    RecordProperty("ModTime", modTime.ToString());
    RecordProperty("ModTimeOnRemote", modTimeOnRemote.ToString());
}

void MetadataServicesHost::RecordProperty(const std::string& name, const std::string& value)
{
    if (params.telemetryProperties != nullptr)
    {
        RecordTelemetryProperty(*params.telemetryProperties, name, value);
    }
}

void MetadataServicesHost::StopServices()
{
    MetadataServicesHostLocal::Ask(keyStore, &MetaStoreServices::StopServices);
}

void MetadataServicesHost::StopActors()
{
    // The proxy goes last because the key store works through it. Empty references are skipped,
    // which makes this usable after a partial start: if the key store could not be created, only
    // the proxy is stopped. The references are not cleared afterwards.
    for (const ActorRef* actor : {&fileSystemMetaStore, &keyStore, &remoteKeyStoreProxy})
    {
        if (*actor)
        {
            System().StopActor(*actor, StopTimeoutSeconds);
        }
    }
}

void MetadataServicesHost::SetUpMetaStore()
{
    MetaStoreSetupParams setup;
    setup.indexBuilders.push_back(FileSystemActor::GetPathIndexFunc());
    setup.indexBuilders.push_back(Auth::AuthIndexBuilder::GetBuilderFunc());
    MetadataServicesHostLocal::Ask(keyStore, &MetaStoreSetupControl::SetUp, setup);
}

void MetadataServicesHost::DeleteLocalMetadataOnHub(NodeId node)
{
    // The braces around node refuse a narrowing conversion, so a NodeId type wider than 32 bits
    // would fail to compile and not be cut off silently. The procedure takes this one argument.
    const ProcParams call(FileSystemProcNames::DeleteLocalMetadata, MakeTuple(std::uint32_t{node}),
                          Tuple());
    MetadataServicesHostLocal::Ask(remoteKeyStoreProxy, &SyncStore::InvokeStageProc, call);
}

void MetadataServicesHost::UpgradePrincipals()
{
    const Auth::V6::PrincipalKeyValueHelper principals;
    // Each range is a blocking call of its own. If the second one throws, the principal records
    // have already been dropped and are not restored here.
    RunUpgradeProcedure(KeyRangeQuery(principals.GetPrincipalRecordsRange()));
    RunUpgradeProcedure(KeyRangeQuery(principals.GetMembershipRecordsRange()));
}

void MetadataServicesHost::RunUpgradeProcedure(const KeyRangeQuery& query)
{
    MetadataServicesHostLocal::Ask(keyStore, &UpgradeProcedure::DropKeys, query);
}

void MetadataServicesHost::ConfigureRemoteProxy(const ActorRef& /*configManager*/)
{}

void MetadataServicesHost::CheckMetadataFileUtilization()
{
    const auto fileSize = static_cast<std::uint64_t>(
        boost::filesystem::file_size(boost::filesystem::path(GetStorePath()) / DatabaseFileName));
    // The file size is tested before the key store is asked, so a small file costs no query: one
    // of 500 MiB returns here unless the debug condition is set.
    if (!IsUtilizationCheckDue(fileSize, IsDebugConditionSet(CompactionCheckCondition)))
    {
        return;
    }
    const MetaStorePerf perf =
        MetadataServicesHostLocal::Ask(keyStore, &MetaStoreControlInternal::GetPerf);
    // Compares two sources: the size of the file on disk and the size of the content as the key
    // store counts it.
    const std::optional<std::string> warning =
        MakeUtilizationWarning(fileSize, perf.cache.currentCacheSize);
    if (warning && MetadataServicesHostLocal::HostLogger().IsEnabled(LogLevel::Warning))
    {
        MetadataServicesHostLocal::HostLogger().Log(LogLevel::Warning, *warning);
    }
}

std::shared_ptr<KeyComparator> MetadataServicesHost::CreateKeyComparator() const
{
    // CreatePersistentStore gives this to LMDB, which needs the same key order each time a
    // database is opened. With a different order, lookups in an existing database could miss their
    // records.
    return std::make_shared<TupleKeyComparator>();
}
