/*
 * Tracks how far the link of a filespace has come and builds the status reports made from it.
 * RunLinkProcedure and OnClientStage write the link status, and GetStatus reads it to decide
 * whether the remaining details are worth gathering. The link status and the system info each have
 * a small lock of their own, while the client, the password and the actor system are reached under
 * the daemon's mutex. GetFsSize and GetFsLimits hold that mutex just long enough to find the file
 * system actor, then wait for its answer without it.
 */
#include "Actors/ActorStoppedException.h"
#include "Actors/ActorSystem.h"
#include "Actors/BoundedExternalQuery.h"
#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Auth/LoggedInUser.h"
#include "FileSystem/Auth/V6/InvalidFilespaceKeyException.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "MetaStore/Common/UnresolvableConflictException.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Client/Daemon.h"
#include "Zelto/Client/ZeltoServiceBase.h"

#include <Poco/Util/LayeredConfiguration.h>

#include <exception>

namespace DaemonStatusLocal {

// The first matching row wins, so subclasses stand before their bases.
LinkErrorCode LinkErrorCodeOf(const std::exception_ptr& error)
{
    // Rethrowing lets the catch clauses sort the failure by its dynamic type. The pointer must not
    // be null, since rethrowing a null one is undefined.
    try
    {
        std::rethrow_exception(error);
    }
    catch (const TimeoutException&)
    {
        return LinkErrorCode::Timeout;
    }
    catch (const DataCorruptedException&)
    {
        return LinkErrorCode::DataCorrupted;
    }
    catch (const MetadataCorruptedException&)
    {
        return LinkErrorCode::DataCorrupted;
    }
    catch (const ReportEpochException&)
    {
        return LinkErrorCode::DataCorrupted;
    }
    catch (const StaleMetadataException&)
    {
        return LinkErrorCode::StaleMetadata;
    }
    catch (const CacheLocationUnreachableException&)
    {
        return LinkErrorCode::CacheLocationUnreachable;
    }
    catch (const CacheDirMissingException&)
    {
        return LinkErrorCode::CacheDirMissing;
    }
    catch (const Auth::V6::InvalidFilespaceKeyException&)
    {
        return LinkErrorCode::InvalidFilespaceKey;
    }
    catch (const UnresolvableConflictException&)
    {
        return LinkErrorCode::UnresolvableConflict;
    }
    catch (const NoFilespacePermissionsException&)
    {
        return LinkErrorCode::NoFilespacePermissions;
    }
    catch (...)
    {
        return LinkErrorCode::Failure;
    }
}

// The failure's own text, without the throw site's function, file and line.
std::string OwnMessage(const std::exception& error)
{
    // A wrapped exception carries more in what() than its own text, so the shorter GetWhat() is
    // preferred where the type offers it.
    if (const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapped->GetWhat();
    }
    return error.what();
}

} // namespace DaemonStatusLocal

void Daemon::SetLinkStatus(LinkStatus status)
{
    std::lock_guard lock(linkStatusLock);
    linkStatus = std::move(status);
}

// Returns a copy made under the small lock, so a caller can poll the state while another thread
// holds the daemon's mutex.
LinkStatus Daemon::GetLinkStatus() const
{
    std::lock_guard lock(linkStatusLock);
    return linkStatus;
}

SystemInfo Daemon::GetSystemInfo() const
{
    std::lock_guard lock(systemInfoLock);
    return systemInfo;
}

// Runs one link, unlink or stop step and records how it ended: finalStatus on return, or Unlinked
// with an error code and text when a std::exception is thrown. The failure still reaches the
// caller, after the status is set and the password dealt with.
void Daemon::RunLinkProcedure(const std::function<void()>& procedure, const LinkStatus& finalStatus)
{
    // Only a procedure meant to end in Linked or Unlinked uses up the password; with another final
    // state it stays for a later step.
    const bool wipesPassword =
        finalStatus.state == LinkState::Linked || finalStatus.state == LinkState::Unlinked;
    std::exception_ptr failure;
    try
    {
        procedure();
        SetLinkStatus(finalStatus);
    }
    catch (const std::exception& error)
    {
        // Kept as a pointer so that the rethrow at the end can wait for the password wipe and
        // still carry the original type.
        failure = std::current_exception();
        // A TimeoutException with the text "Timed out" is stored as Unlinked, Timeout, "Timed
        // out", which LinkStatusDetails renders as "8:Timed out".
        SetLinkStatus({LinkState::Unlinked, DaemonStatusLocal::LinkErrorCodeOf(failure),
                       DaemonStatusLocal::OwnMessage(error)});
    }
    // Placed after the try block so that success and recorded failure both pass through it.
    if (wipesPassword)
    {
        std::lock_guard lock(mutex);
        linkPassword.reset();
    }
    if (failure)
    {
        std::rethrow_exception(failure);
    }
}

// Shows the client's progress text as the link message. Every stage other than Starting counts as
// Unlinking.
void Daemon::OnClientStage(FileSystemClientBase::Stage stage, const std::string& message)
{
    SetLinkStatus(
        {stage == FileSystemClientBase::Stage::Starting ? LinkState::Linking : LinkState::Unlinking,
         LinkErrorCode::None, message});
}

// Replaces a password set earlier; it then stays in memory until RunLinkProcedure resets it.
void Daemon::SetLinkPassword(const std::string& password)
{
    std::lock_guard lock(mutex);
    linkPassword = std::make_unique<SecureString>(password);
}

DaemonStatus Daemon::GetStatus()
{
    DaemonStatus status;
    // Read before the mutex is taken, so a daemon that is still linking or unlinking answers at
    // once with the link status alone.
    status.link = GetLinkStatus();
    if (status.link.state != LinkState::Linked)
    {
        return status;
    }
    DEBUG_POINT("Daemon.GetStatus.BeforeDetails");
    std::lock_guard lock(mutex);
    // Null both without a client and with a client that has no file system client; the two cases
    // part again further down.
    FileSystemClientBase* fileSystemClient = client ? client->GetFileSystemClient() : nullptr;
    if (fileSystemClient != nullptr)
    {
        status.fileSystem = fileSystemClient->GetFilespaceInfo();
        // The in-memory filespace reports no name of its own; the linked name is the one the
        // daemon configured.
        if (status.fileSystem.filespaceName.empty())
        {
            status.fileSystem.filespaceName = configuration->getString("fileSystemName", "");
        }
        status.objectStoreState = fileSystemClient->GetObjectStoreState();
        const ObjectStoreLatency latency = fileSystemClient->GetObjectStoreLatency();
        status.getLatency = latency.read;
        status.putLatency = latency.write;
        status.serviceState = fileSystemClient->GetServiceState();
        // Without a logged-in user both the name and the identity provider stay empty.
        if (const auto user = fileSystemClient->GetLoggedInUser())
        {
            status.user = user->principal.key.name;
            // An empty provider in the key is reported as "zelto".
            status.identityProvider =
                user->principal.key.provider.empty() ? "zelto" : user->principal.key.provider;
        }
        status.isAdmin = fileSystemClient->IsAdminUser();
        status.syncStatus = fileSystemClient->GetSyncPercentage();
        status.passwordChangeRequired = client->IsPasswordChangeRequired();
    }
    else
    {
        // Set explicitly because both states default to Connected in DaemonStatus.
        status.objectStoreState = FileSystemState::Deactivated;
        status.serviceState = FileSystemState::Deactivated;
    }
    // Separate from the block above, since paths and mount points can be reported even when the
    // client has no file system client.
    if (client)
    {
        status.clientPath = client->GetClientDir().GetPath().toString();
        status.mountPoint = client->GetMountPoint();
        status.mountPointAlias = client->GetMountPointAlias();
        status.rootPoint = client->GetRootPoint();
        status.knownVersion = client->GetServerVersion();
    }
    status.rootPath = rootDir.toString();
    status.mode = activationMode;
    status.daemonMode =
        service != nullptr && service->IsRunningAsService() ? "service" : "application";
    // The state may have moved on while the details were gathered.
    status.link = GetLinkStatus();
    return status;
}

namespace DaemonStatusLocal {

// Asks the "FileSystem" actor outside the daemon mutex: the shared reference keeps the actor
// system alive should an unlink or a stop deactivate the filespace meanwhile, and a filespace
// whose actor stops before it answers reads as one that is not there.
template <typename Result, typename Method>
Result QueryFileSystem(std::recursive_mutex& mutex, const std::shared_ptr<ActorSystem>& owner,
                       Method method)
{
    std::shared_ptr<ActorSystem> actorSystem;
    ActorRef fileSystem;
    {
        // This scope ends before the wait, so a slow answer does not block other users of the
        // mutex.
        std::lock_guard lock(mutex);
        actorSystem = owner;
        if (actorSystem)
        {
            fileSystem = actorSystem->GetActor("FileSystem");
        }
    }
    // Also taken when there was no actor system, as the reference was then never assigned.
    if (!fileSystem)
    {
        return Result{};
    }
    try
    {
        // Only a stopped actor is turned into an empty result; other failures of the wait reach
        // the caller.
        return AwaitAnswerWithin(BoundaryAnswerLimit, 0, fileSystem, method);
    }
    catch (const ActorStoppedException&)
    {
        return Result{};
    }
}

} // namespace DaemonStatusLocal

// A value-initialised FsSize stands for no running filespace, so callers need no separate check
// for one.
FsSize Daemon::GetFsSize()
{
    return DaemonStatusLocal::QueryFileSystem<FsSize>(mutex, actorSystem, &FileSystem::GetSize);
}

FsLimits Daemon::GetFsLimits()
{
    return DaemonStatusLocal::QueryFileSystem<FsLimits>(mutex, actorSystem, &FileSystem::GetLimits);
}
