#include "Actors/ActorSystem.h"
#include "Actors/ExternalMethodEventHandler.h"
#include "Actors/ExternalQuery.h"
#include "Audit/AuditorBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "FileSystem/Common/FileSystemInitManager.h"

// The metadata environment teardown: from the actors that depend on the metadata store down to
// the hub session and the web-service actors. Every stop waits for the actor; an empty reference
// is skipped, so a half-built environment comes down as well.

void FileSystemClient::TearDownMetadataEnv()
{
    if (started)
    {
        THROW_EXCEPTION(InvalidStateException("Filespace is still running."));
    }
    Log(LogLevel::Info, "Stopping file metadata service.");
    Status(Stage::Stopping, "Stopping the metadata services...");
    // It reads the settings through the configuration manager stopped below.
    initManager.reset();
    System().StopActor(telemetryClient, StopTimeoutSeconds);
    System().StopActor(configManager, StopTimeoutSeconds);

    Status(Stage::Stopping, "Stopping the key stores...");
    if (metadataServices)
    {
        metadataServices->StopServices();
        metadataServices->StopActors();
        metadataServices.reset();
    }
    System().StopActor(snapshotManager, StopTimeoutSeconds);
    System().StopActor(epochService, StopTimeoutSeconds);
    System().StopActor(atomicCounter, StopTimeoutSeconds);
    if (serverSession)
    {
        System().StopActor(serverSession, StopTimeoutSeconds);
        System().StopActor(sessionProxy, StopTimeoutSeconds);
        System().StopActor(authProxy, StopTimeoutSeconds);
        serverSession.reset();
    }
    System().StopActor(idService, StopTimeoutSeconds);
    System().StopActor(webServiceClient, StopTimeoutSeconds);
    StopTelemetryActors();
    System().StopActor(webServiceFetcher, StopTimeoutSeconds);

    metadataReady = false;
    Log(LogLevel::Info, "File metadata service stopped.");
}

std::shared_ptr<AuditSettingChangesHandler> FileSystemClient::MakeAuditSettingsHandler()
{
    return std::make_shared<
        ExternalMethodEventHandler<FileSystemClient, const AuditSettingChanges&>>(
        this, &FileSystemClient::OnAuditSettingChanges);
}

void FileSystemClient::OnAuditSettingChanges(const AuditSettingChanges& changes)
{
    if (facade)
    {
        facade->OnAuditSettingsChanged(changes.fsEvents);
    }
}

void FileSystemClient::StopAuditor()
{
    if (!auditor)
    {
        return;
    }
    const ActorState state = auditor->GetState();
    // An auditor that never started has no subscriber and no pipeline to close.
    if (state == ActorState::Starting || state == ActorState::Running)
    {
        ExternalQuery<>::AwaitCall(0, auditor, &AuditorBase::UnsubscribeSettingChanges,
                                   MakeAuditSettingsHandler());
        ExternalQuery<>::AwaitCall(0, auditor, &AuditorBase::Shutdown);
    }
    System().StopActor(auditor, StopTimeoutSeconds);
    auditor.reset();
}

void FileSystemClient::PrepareUnmount()
{
    StopAuditor();
    CloseActiveFileLocks();
}
