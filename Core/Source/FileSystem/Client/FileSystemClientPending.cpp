/*
 * Gives seven members of FileSystemClient a body that throws at once, before any member or
 * argument is read, so a call leaves the client exactly as it was. None of them ever returns a
 * value: a caller that can go on without the answer has to catch the exception. The parameters
 * stay unnamed because nothing reads them.
 */
#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemClientRecords.h"
#include "FileSystem/Client/FileSystemContext.h"
#include "FileSystem/Client/FileSystemRecords.h"

// Operations this client does not serve yet; each refuses with NotImplementedException rather
// than answer with something made up.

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
