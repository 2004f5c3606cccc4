#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// Operations of the running filespace. The client cannot start its filespace yet, so each refuses
// with NotImplementedException rather than answer for a filespace that does not run.

FilespaceClientInfo FileSystemClient::GetFilespaceInfo()
{
    THROW_EXCEPTION(NotImplementedException());
}

NodeInfo FileSystemClient::GetNodeIdentity()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::InitializeFileSystem(const FileSystemInitParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::ChangeObjectStoreParams(const FileSystemInitParams&)
{
    THROW_EXCEPTION(NotImplementedException());
}

bool FileSystemClient::IsPasswordChangeRequired()
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::ChangePassword(const SecureString&, const SecureString&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::UpdateSsoTokens(const UserTokens&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::Start(const Auth::UserCredentials&, const StartOptions&)
{
    THROW_EXCEPTION(NotImplementedException());
}

void FileSystemClient::Stop()
{
    THROW_EXCEPTION(NotImplementedException());
}
