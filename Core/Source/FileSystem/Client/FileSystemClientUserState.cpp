#include "FileSystem/Client/FileSystemClient.h"
#include "FileSystem/Client/FileSystemFacade.h"
#include "Platform/Unix/ProcessTermination.h"

// The client's reactions to what an administrator does to the logged-in user. Both run on the
// user session's thread while the session delivers its event.

void FileSystemClient::OnUserDeleted()
{
    if (IsEnabled(LogLevel::Fatal))
    {
        Log(LogLevel::Fatal,
            "The currently logged in user was deleted by administrator. Stopping the process...");
    }
    // The process ends through its ordinary termination path, which stops this client too; an
    // empty reason writes no "Terminating on" line after the one above.
    TerminateProcessOnce("");
}

void FileSystemClient::OnPrivilegesChanged(bool isAdmin)
{
    if (IsEnabled(LogLevel::Notice))
    {
        Log(LogLevel::Notice,
            "User privilege changed. New status: ", isAdmin ? "admin" : "regular user");
    }
    // Before the start and after the stop there is no facade whose checks could follow.
    if (facade)
    {
        facade->OnAdminStatusChanged(isAdmin);
    }
}
