/*
 * Builds a layered configuration and a daemon from a flat dictionary of settings, then takes that
 * daemon through start, sign-in, link, unlink and stop. Each step relies on state an earlier one
 * left: the running flag, the signed-in workspace, the filespace id and the data-stores registry.
 * Credentials from the sign-in become link parameters, and a finished link yields the FileSystem
 * object and the registry, from which the Connect object is made on demand. Letting go of these
 * objects has one path for the Python side and the daemon's deactivation notice alike: they are
 * moved out under linkedMutex and shut down after it is released. A counter of notices tells a
 * link in progress that its filespace went away meanwhile.
 */
#include "Zelto/Python/zeltorane/PythonDaemonWrapper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Common/Proxy/ProxyResolver.h"
#include "Common/Utils/Base64.h"
#include "Common/Utils/ExecutableVersion.h"
#include "Crypto/RSACryptoBase.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "Rest/RestfulServiceBase.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/DaemonDirectories.h"

#include <Poco/Path.h>
#include <Poco/Util/LayeredConfiguration.h>
#include <Poco/Util/MapConfiguration.h>
#include <boost/uuid/uuid_io.hpp>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace PythonDaemonWrapperLocal {

constexpr const char* BaseName = "PythonZeltorane";
constexpr const char* TelemetryName = "ZeltoPythonSDK";

// A process that may open more files than this gets this many: some of the libraries below
// size tables by the soft limit.
constexpr rlim_t OpenFilesCeiling = 100000;

// Works downwards only: a soft limit of 1048576 becomes 100000, while one of 1024 stays, as does
// the limit when it cannot be read.
void LowerOpenFilesLimit()
{
    rlimit limits{};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur <= OpenFilesCeiling)
    {
        return;
    }
    // Just the soft limit changes. The hard limit goes back as it was read, so the process may
    // raise the soft one again later.
    limits.rlim_cur = std::min(OpenFilesCeiling, limits.rlim_max);
    // A refusal leaves the limit as it was; the daemon runs with it.
    ::setrlimit(RLIMIT_NOFILE, &limits);
}

// Marks the last part of the path as a directory, so "/data/zelto" comes back as "/data/zelto/"
// and a file name can be appended directly.
std::string DirectoryPath(const std::string& text)
{
    Poco::Path path(text);
    path.makeDirectory();
    return path.toString();
}

// Throws when the current directory cannot be determined, for example after it was deleted; the
// constructor reports that as a failed initialization.
std::string CurrentDirectory()
{
    return std::filesystem::current_path().string();
}

} // namespace PythonDaemonWrapperLocal

using namespace PythonDaemonWrapperLocal;

std::string PythonFailureText(const std::exception& error)
{
    // The pointer form of the cast gives null for any other exception type, which then falls
    // through to what().
    if (const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapped->GetWhat();
    }
    return error.what();
}

PythonDaemonWrapper::PythonDaemonWrapper(const std::map<std::string, std::string>& config)
{
    try
    {
        LowerOpenFilesLimit();
        // The AutoPtr takes over the reference the new object starts with, so nothing else has to
        // release it.
        configuration = new Poco::Util::LayeredConfiguration;

        const std::string currentDir = CurrentDirectory();
        // Zeroed first, so that a failed uname leaves empty strings for the architecture and the
        // node name instead of indeterminate bytes.
        utsname system{};
        ::uname(&system);
        // Tells an absent key from an empty value: value_or falls back to the current directory
        // only when the key is missing.
        const auto fromDictionary = [&](const char* key) -> std::optional<std::string> {
            const auto found = config.find(key);
            return found == config.end() ? std::nullopt : std::optional(found->second);
        };
        std::ostringstream version;
        version << ExecutableVersion::current.version << "-beta";

        Poco::AutoPtr<Poco::Util::MapConfiguration> properties(new Poco::Util::MapConfiguration);
        properties->setString("application.baseName", BaseName);
        properties->setString("application.path", currentDir);
        properties->setString("application.executableDir", currentDir);
        properties->setString("application.executablePath", currentDir);
        properties->setString("application.executableName", BaseName);
        properties->setString("application.executableBaseName", BaseName);
        properties->setString("system.osArchitecture", system.machine);
        properties->setString("system.nodeName", system.nodename);
        properties->setString("system.currentDir", currentDir);
        properties->setString("system.pid", std::to_string(::getpid()));
        properties->setString("instanceId", "0");
        properties->setString("rootPath",
                              DirectoryPath(fromDictionary("rootPath").value_or(currentDir)));
        const std::string configPath =
            DirectoryPath(fromDictionary("configPath").value_or(currentDir));
        properties->setString("configPath", configPath);
        // Follows the configuration directory, unlike the other application paths above, which
        // name the current directory.
        properties->setString("application.dir", configPath);
        properties->setString("telemetry.component", TelemetryName);
        properties->setString("telemetry.application", TelemetryName);
        properties->setString("telemetry.componentVersion", version.str());
        properties->setString("logFormat", "default");
        if (!config.contains("fs.cache.size"))
        {
            properties->setString("fs.cache.size", "1024");
        }
        if (!config.contains("webservice.url"))
        {
            // An exported but empty variable counts as unset. The order is therefore dictionary,
            // environment, built-in default.
            const char* fromEnvironment = std::getenv("ZELTORANE_WEBSERVICE_URL");
            properties->setString("webservice.url", fromEnvironment && *fromEnvironment
                                                        ? fromEnvironment
                                                        : DefaultWebServiceUrl);
        }
        configuration->add(properties, 0, false);

        Poco::AutoPtr<Poco::Util::MapConfiguration> dictionary(new Poco::Util::MapConfiguration);
        for (const auto& [key, value] : config)
        {
            // Both paths already stand in the properties in directory form. Copied here they would
            // hide that form, since this layer is searched first: "/data" would win over "/data/".
            if (key != "rootPath" && key != "configPath")
            {
                dictionary->setString(key, value);
            }
        }
        // Must come after the properties: both layers have priority 0, and Poco puts a later layer
        // of equal priority in front. A "logFormat" in the dictionary thus wins over the "default"
        // set above, while a key the dictionary lacks is still found in the properties.
        configuration->addWriteable(dictionary, 0);

        settingsBuilder = std::make_unique<Config::ClientSettingsBuilder>();
        service = std::make_unique<ZeltoServicePython>();
        // The daemon receives plain pointers to the configuration, the service and the settings
        // builder. The class declares all three before the daemon, so they are destroyed after it;
        // keep that order when adding members.
        daemon = std::make_unique<PythonDaemon>(
            configuration.get(),
            [](const SystemContext& context) {
                // The default-constructed mount factory goes with the noMount flag that
                // LinkFilespace sets: files are reached through the FileSystem interface.
                return std::make_unique<Client>(context, Client::MountFactory());
            },
            service.get(), settingsBuilder.get(), CreateRestfulService,
            // The clients find the machine's proxies through the helper program beside this
            // module, or use the process key "proxy" as the override.
            MakeProxyResolver,
            [](Poco::Util::LayeredConfiguration* processConfiguration) {
                SetUpFileLog(*processConfiguration);
            });
        // The hook keeps this wrapper's address, which stays right because the class can be
        // neither copied nor moved. It is installed here because the daemon wants it before its
        // start.
        daemon->SetDeactivationHook([this] { OnFilespaceDeactivating(); });
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to initialize daemon: " + PythonFailureText(error));
    }
    catch (...)
    {
        throw std::runtime_error("Failed to initialize daemon: Unknown error");
    }
}

PythonDaemonWrapper::~PythonDaemonWrapper()
{
    if (running)
    {
        try
        {
            // Also unlinks a linked filespace. The backlog it returns is dropped here, so a
            // program that wants to know what was not uploaded has to call Stop itself.
            Stop();
        }
        catch (...)
        {
            // Python releases the object; there is nobody to tell.
        }
    }
    // The Python FileSystem and Connect objects may outlive this wrapper; they must not reach
    // the facade or the registry.
    ReleaseLinkedObjects();
}

void PythonDaemonWrapper::Start()
{
    if (running)
    {
        throw std::runtime_error("Daemon is already running. Call Stop() first.");
    }
    if (!daemon)
    {
        throw std::runtime_error("Daemon not initialized");
    }
    try
    {
        daemon->Start();
        // Set before the web-service client is built: if that throws, Stop and the destructor
        // still see a daemon to stop, and a second Start is refused.
        running = true;
        const std::string url =
            ResolveLocalhost(configuration->getString("webservice.url", DefaultWebServiceUrl));
        // The process configuration is whole only now: the start has read the settings file.
        webServiceClient = std::make_unique<PythonWebServiceClient>(
            url, CreateConfiguredClientContext(*configuration));
        // Kept in its resolved form, because LinkFilespace passes it on with the crypto parameters
        // and both sides should reach the service under one address.
        webServiceUrl = url;
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to start daemon: " + PythonFailureText(error));
    }
}

UploadBacklog PythonDaemonWrapper::Stop()
{
    if (!running)
    {
        throw std::runtime_error("Daemon is not running. Call Start() first.");
    }
    UploadBacklog backlog;
    try
    {
        if (IsLinked())
        {
            backlog = UnlinkFilespace();
        }
        else
        {
            // A link that failed after the daemon linked leaves no FileSystem object; one from
            // an earlier link is gone already. Either way nothing may reach the facade or the
            // filespace's actors now.
            ReleaseLinkedObjects();
        }
        daemon->Stop();
        // Reached only when the daemon's stop returned. After a failure the flag stays true, so
        // Stop can be called again and the destructor makes another attempt.
        running = false;
    }
    catch (const std::exception& error)
    {
        // Prefixes add up: a failed unlink arrives as "Failed to stop daemon: Failed to unlink
        // from filespace: <cause>", and the daemon has not been stopped then.
        throw std::runtime_error("Failed to stop daemon: " + PythonFailureText(error));
    }
    return backlog;
}

bool PythonDaemonWrapper::IsLinked() const
{
    {
        // The lock covers the id alone and is released before the configuration is read. A true
        // answer can be outdated as soon as it is returned, which is why LinkFilespace compares
        // the notice counter and GetConnect looks at the registry again before they store
        // anything.
        std::lock_guard lock(linkedMutex);
        if (filespaceId.empty())
        {
            return false;
        }
    }
    // The id is kept only after a link succeeded and goes with the deactivation notice, before
    // the client does: the client itself is not read here, since an unlink through the REST
    // routes may free it at any moment.
    return daemon && !configuration->getString("fileSystemName", "").empty();
}

std::map<std::string, std::string> PythonDaemonWrapper::GetStatus()
{
    const auto text = [](bool value) { return value ? "true" : "false"; };
    // The workspace keys are present only after a sign-in and the filespace keys only while
    // linked, so a reader must expect them to be missing.
    std::map<std::string, std::string> status;
    status["running"] = text(running);
    const bool linked = IsLinked();
    status["linked"] = text(linked);
    status["authenticated"] = text(workspace.has_value());
    if (workspace)
    {
        status["workspace_id"] = workspace->workspaceId;
        status["workspace_name"] = workspace->workspaceName;
        status["service_account"] = workspace->serviceAccountName;
    }
    if (linked)
    {
        {
            std::lock_guard lock(linkedMutex);
            status["filespace_id"] = filespaceId;
            status["filespace_identifier"] = filespaceIdentifier;
        }
        try
        {
            // Fetched whole before the first assignment, so a query that throws adds none of the
            // three keys.
            const DaemonStatus daemonStatus = daemon->GetStatus();
            status["user"] = daemonStatus.user;
            status["mount_point"] = daemonStatus.mountPoint;
            status["is_admin"] = text(daemonStatus.isAdmin);
        }
        catch (...)
        {
            // The status is what this wrapper knows; the daemon's part is optional.
        }
    }
    return status;
}

std::string PythonDaemonWrapper::ResolveLocalhost(const std::string& url)
{
    // Evaluated once and kept for the life of the process; changing the variable later has no
    // effect.
    static const bool resolve = [] {
        const char* value = std::getenv("ZELTORANE_RESOLVE_LOCALHOST");
        return value && *value;
    }();
    std::string result = url;
    if (const auto found = result.find("localhost"); resolve && found != std::string::npos)
    {
        result.replace(found, 9, "127.0.0.1");
    }
    return result;
}

void PythonDaemonWrapper::RequireRunning() const
{
    if (!running)
    {
        throw std::runtime_error("Daemon is not running. Call Start() first.");
    }
}

// The sign-in survives Stop, so after another Start this check passes without a new Authenticate.
void PythonDaemonWrapper::RequireAuthenticated() const
{
    if (!workspace)
    {
        throw std::runtime_error(
            "Not authenticated. Call Authenticate() with service account token first.");
    }
}

AuthenticatedWorkspace PythonDaemonWrapper::Authenticate(const std::string& token)
{
    RequireRunning();
    // Checked outside the try block, so that std::invalid_argument reaches the caller with its
    // type; the catch below would turn it into a std::runtime_error.
    if (token.empty())
    {
        throw std::invalid_argument("Service account token cannot be empty");
    }
    // Possible even while running: a first Start that failed after the daemon came up leaves the
    // flag set and no client.
    if (!webServiceClient)
    {
        throw std::runtime_error("WebService client not initialized");
    }
    try
    {
        ServiceAccountAuth auth;
        {
            // Lives in a block of its own, so this copy of the token is wiped as soon as the
            // exchange is over.
            const SecureString secureToken(token.data(), token.size());
            auth = webServiceClient->AuthenticateServiceAccount(secureToken);
        }
        // The tokens form a chain: the one from the sign-in fetches the member keys, and the
        // access token that comes with those is used for every later request and kept for listing
        // and linking.
        WorkspaceMemberKeys memberKeys =
            webServiceClient->GetWorkspaceMemberKeys(auth.workspaceId, auth.accessToken);
        const WorkspaceRecord record =
            webServiceClient->GetWorkspace(auth.workspaceId, memberKeys.accessToken);
        const Auth::WorkspaceMemberData member =
            webServiceClient->GetWorkspaceMemberInfo(auth.workspaceId, memberKeys.accessToken);

        // Filled as a local and stored in the member at the very end, so a throw anywhere before
        // that leaves the earlier sign-in untouched.
        AuthenticatedWorkspace result;
        result.workspaceId = record.id;
        result.workspaceName = record.name;
        result.memberId = boost::uuids::to_string(member.id);
        // Copied before memberKeys is moved from below; the name lookup then reads the token from
        // the result, not from the emptied source.
        result.accessToken = memberKeys.accessToken;
        result.auth = std::move(auth);
        result.memberKeys = std::move(memberKeys);
        // The name goes into the status and to the Connect object and is not needed for linking. A
        // failed lookup therefore costs the name and not the sign-in.
        try
        {
            const ServiceAccountTokenParts parts{result.accessToken, {}};
            result.serviceAccountName = webServiceClient->GetServiceAccount(parts).name;
        }
        catch (...)
        {
            result.serviceAccountName = "service-account";
        }
        workspace = result;
        return result;
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Authentication failed: " + PythonFailureText(error));
    }
}

std::vector<FilespaceSummary> PythonDaemonWrapper::ListFilespaces(const std::string& workspaceId)
{
    RequireRunning();
    // A sign-in also implies that the web-service client exists: the workspace is set only through
    // that client, which is not reset afterwards.
    RequireAuthenticated();
    try
    {
        std::vector<FilespaceSummary> result;
        for (const FilespaceRecord& record :
             webServiceClient->ListFilespaces(workspaceId, workspace->accessToken))
        {
            result.push_back({record.id, record.name, record.creationTime, record.size});
        }
        return result;
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to list filespaces: " + PythonFailureText(error));
    }
}

// Runs in three phases: link the daemon and record the id, make the Python objects without holding
// linkedMutex, then store them only if no deactivation came in between. The facade is a plain
// pointer into the client, so an object whose filespace is gone must be shut down and not handed
// out.
std::shared_ptr<PythonFileSystemWrapper>
PythonDaemonWrapper::LinkFilespace(const std::string& workspaceId, const std::string& filespaceName,
                                   const std::string& filespaceIdArgument,
                                   const std::string& rootPath, const FileSystemModeParam& mode)
{
    RequireRunning();
    RequireAuthenticated();
    if (IsLinked())
    {
        throw std::runtime_error("Already linked to filespace. Call UnlinkFilespace() first.");
    }
    if (!webServiceClient)
    {
        throw std::runtime_error("WebService client not initialized");
    }
    // The argument checks stand before the try block for the sake of their exception type, which
    // the catch would replace.
    if (filespaceName.empty() && filespaceIdArgument.empty())
    {
        throw std::invalid_argument("Must provide either filespaceName or filespaceId");
    }
    if (!filespaceName.empty() && !filespaceIdArgument.empty())
    {
        throw std::invalid_argument("Cannot provide both filespaceName and filespaceId");
    }
    // The client takes a negative id for "none": a single-snapshot link without one would mount
    // some other state than the one asked for.
    if (mode.mode == FileSystemMode::SingleSnapshot && mode.snapshotId < 0)
    {
        throw std::invalid_argument("A snapshot link needs a snapshot ID of at most 2147483647");
    }
    FileSystem* facade = nullptr;
    std::unique_ptr<PythonDataStoresManager> registry;
    std::uint64_t generation = 0;
    try
    {
        const FilespaceLinkInfo info =
            filespaceName.empty()
                ? webServiceClient->GetFilespaceById(workspaceId, filespaceIdArgument,
                                                     workspace->accessToken)
                : webServiceClient->FindFilespaceByName(workspaceId, filespaceName,
                                                        workspace->accessToken);
        const std::string identifier = filespaceName.empty() ? filespaceIdArgument : filespaceName;
        const FilespaceLinkCredentials credentials = PythonWebServiceClient::BuildLinkCredentials(
            workspace->auth, workspace->memberKeys, info);

        LinkToFileSystemParams params;
        // A legacy name wins when there is one. Otherwise the filespace "media" in the workspace
        // "acme" links as "media.acme"; linked by id, the id takes the place of "media".
        params.fileSystemName = !info.legacyName.empty()
                                    ? info.legacyName
                                    : identifier + "." + workspace->workspaceName;
        // An empty path and a lone slash of either kind all mean the whole filespace and leave the
        // parameter at its default.
        if (!rootPath.empty() && rootPath != "/" && rootPath != "\\")
        {
            params.rootPath = rootPath;
        }
        params.noMount = true;
        params.mode = mode.mode;
        params.snapshotId = mode.snapshotId;
        params.rendezvousAddress = ResolveLocalhost(credentials.discoveryEndpoint);
        for (const std::string& endpoint : credentials.hubDataEndpoints)
        {
            params.hubEndpoints.push_back(ResolveLocalhost(endpoint));
        }
        // Decoded straight into a SecureString, so the decoded key does not pass through an
        // ordinary string here that would be released unwiped.
        params.crypto.privateKey = Base64Decode<SecureString>(credentials.credentials.privateKey);
        params.crypto.secret = Base64Decode<SecureString>(credentials.credentials.secret);
        params.crypto.token = credentials.credentials.token;
        params.crypto.filespaceId = info.id;
        params.crypto.webServiceUrl = webServiceUrl;
        // A Python link never carries a filespace password.
        daemon->SetLinkPassword("");
        // Recorded before the attempt, so it also holds the parameters of a link that fails.
        // GetConnect reads the mode from it, which is right while linked because a second link is
        // refused before it gets here.
        lastLink = params;
        // Waiting on the result rethrows a failed link here, so the id below is stored only for a
        // link that succeeded.
        daemon->LinkToFS(params).get();
        {
            std::lock_guard lock(linkedMutex);
            filespaceId = info.id;
            filespaceIdentifier = identifier;
            // Sampled in the same locked step that stores the id, so any later notice shows up as
            // a difference. With 2 taken here, an unlink during the steps below makes the counter
            // 3 and the new objects are discarded.
            generation = deactivations;
        }

        facade = daemon->GetLinkedInterfaces().fileSystem;
        // The id is stored by now, and a failure from here on does not undo the daemon's link;
        // UnlinkFilespace or Stop ends it.
        if (!facade)
        {
            throw std::runtime_error("Failed to get FileSystem interface after linking");
        }
        registry = daemon->CreateDataStoresManager();
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to link to filespace: " + PythonFailureText(error));
    }
    std::shared_ptr<PythonFileSystemWrapper> created;
    try
    {
        // What an earlier link left behind goes before the new objects take its place.
        ShutDown(TakeLinkedObjects(false), true);
        created = std::make_shared<PythonFileSystemWrapper>(facade, unlocked);
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to link to filespace: " + PythonFailureText(error));
    }
    {
        std::lock_guard lock(linkedMutex);
        // Comparing and storing are one locked step. A notice either came before, and the counts
        // differ, or comes after and finds the stored objects to shut down; there is no gap
        // between the two.
        if (deactivations == generation)
        {
            fileSystem = created;
            dataStoresManager = std::move(registry);
            return created;
        }
    }
    // A local program unlinked the filespace while its objects were made: they point into it.
    ShutDown({nullptr, std::move(registry), std::move(created)}, true);
    throw std::runtime_error(
        "Failed to link to filespace: the filespace was unlinked while the link finished");
}

PythonDaemonWrapper::LinkedObjects PythonDaemonWrapper::TakeLinkedObjects(bool deactivating)
{
    std::lock_guard lock(linkedMutex);
    // Moving leaves the members null, so when the Python side and a notice both get here, the
    // second receives an empty set and each object is shut down by one of them.
    LinkedObjects objects{std::move(connect), std::move(dataStoresManager), std::move(fileSystem)};
    connect.reset();
    fileSystem.reset();
    // The Python side passes false and keeps the id, so that IsLinked still holds until the
    // daemon's unlink has happened and a failed unlink can be tried again.
    if (deactivating)
    {
        ++deactivations;
        filespaceId.clear();
        filespaceIdentifier.clear();
    }
    return objects;
}

void PythonDaemonWrapper::ShutDown(LinkedObjects objects, bool fromPython)
{
    const auto run = [&](const std::function<void()>& work) {
        // A shutdown waits for calls in flight on other Python threads, and such a call may need
        // the interpreter lock to return. Waiting with the lock held would deadlock. The notice
        // may come from a thread that does not hold the lock and so must not release it; without
        // an installed runner the work runs directly.
        if (fromPython && unlocked)
        {
            unlocked(work);
        }
        else
        {
            work();
        }
    };
    // The Connect object uses the registry, and both reach the filespace's actors.
    if (objects.connect)
    {
        run([&] { objects.connect->Shutdown(); });
    }
    // Freed only once the Connect object's shutdown has returned, because GetConnect gave that
    // object the registry's plain address.
    objects.dataStoresManager.reset();
    if (objects.fileSystem)
    {
        run([&] { objects.fileSystem->Shutdown(); });
    }
}

void PythonDaemonWrapper::ReleaseLinkedObjects()
{
    // Repeating this has no effect, since the first run left the members null. Stop,
    // UnlinkFilespace and the destructor can therefore call it one after another.
    ShutDown(TakeLinkedObjects(false), true);
}

void PythonDaemonWrapper::OnFilespaceDeactivating()
{
    // No interpreter lock here: a local program's unlink arrives on a worker thread. The calls in
    // flight on the objects finish against a filespace that still stands, and every later call
    // of the Python objects fails with their "no longer available" error.
    ShutDown(TakeLinkedObjects(true), false);
}

UploadBacklog PythonDaemonWrapper::UnlinkFilespace()
{
    RequireRunning();
    if (!IsLinked())
    {
        throw std::runtime_error("Not linked to filespace. Call LinkFilespace() first.");
    }
    // The registry reaches the filespace's actors, which the unlink destroys.
    ReleaseLinkedObjects();
    // Read once the FileSystem object's calls have ended, so no write of the program comes after
    // it; the stop uploads nothing more (the cache closes without a flush).
    UploadBacklog backlog;
    try
    {
        // Has to precede the unlink: without a linked filespace the query reports nothing. If it
        // throws, the unlink still goes ahead and the backlog stays at zero.
        backlog = daemon->GetUploadBacklog();
    }
    catch (const std::exception& error)
    {
        GetDefaultLogger().Log(LogLevel::Warning,
                               "Could not tell what the cache holds not uploaded: ", error.what());
    }
    try
    {
        // linkedMutex must be free here. The unlink raises the deactivation notice, which locks
        // that mutex, and waiting for the unlink while holding it would never end.
        daemon->UnlinkFromFS().get();
    }
    catch (const std::exception& error)
    {
        throw std::runtime_error("Failed to unlink from filespace: " + PythonFailureText(error));
    }
    // The notice normally has cleared both already, and clearing them again changes nothing.
    std::lock_guard lock(linkedMutex);
    filespaceId.clear();
    filespaceIdentifier.clear();
    return backlog;
}

std::shared_ptr<PythonConnectWrapper> PythonDaemonWrapper::GetConnect()
{
    RequireRunning();
    if (!IsLinked())
    {
        throw std::runtime_error("Not linked to filespace. Call LinkFilespace() first.");
    }
    {
        std::lock_guard lock(linkedMutex);
        if (connect)
        {
            return connect;
        }
    }
    // These queries take the daemon mutex, so they run before linkedMutex is locked. The notice
    // takes the two in the order daemon mutex, then linkedMutex; the opposite order here could
    // deadlock with an unlink on a worker thread.
    std::shared_ptr<RSACryptoBase> adminCrypto = daemon->GetAdminGroupCrypto();
    if (!adminCrypto)
    {
        throw std::runtime_error("Connect is not available: user is not an admin");
    }
    std::string account = workspace ? workspace->serviceAccountName : std::string();
    const LinkedInterfaces linked = daemon->GetLinkedInterfaces();
    const std::string hubRsaPublicKey = daemon->GetHubRsaPublicKey();
    const SecureString commonConfigKey = daemon->GetCommonConfigKey();
    const NodeId nodeId = daemon->GetNodeId();
    // True for one snapshot as well as for all of them: every mode but the live one counts.
    const bool snapshotLink = lastLink && lastLink->mode != FileSystemMode::Live;
    // Under the mutex, so that a deactivation either finds the new object to shut down or has
    // taken the registry away already.
    std::lock_guard lock(linkedMutex);
    // A null registry means that a notice ran while the values above were gathered. The interface
    // pointers read earlier then belong to a client on its way out and must not go into a new
    // object.
    if (!dataStoresManager)
    {
        throw std::runtime_error("Not linked to filespace. Call LinkFilespace() first.");
    }
    connect = std::make_shared<PythonConnectWrapper>(
        dataStoresManager.get(), linked.fileSystem, linked.extended, linked.externalFiles,
        std::move(adminCrypto), hubRsaPublicKey, commonConfigKey, nodeId, std::move(account),
        ConfiguredTrustAnchorSources(*configuration), snapshotLink);
    return connect;
}
