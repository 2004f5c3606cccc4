// What the file-system actor does when giving back a lock or a handle after a mutation fails.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/FileSystemActor.h"

void FileSystemActor::OnCleanupFailed(const char* operation, const std::exception_ptr& error)
{
    // The operation's own result or error is what its caller must see; a lock or handle that
    // was not given back is left to the locking actor's expiry, so it is only reported here.
    ++failedCleanups;
    if (GetLogger().IsEnabled(LogLevel::Warning))
    {
        GetLogger().Log(LogLevel::Warning, "Giving back after ", operation,
                        " failed: ", ExceptionToString(error, "", ExceptionDetails::Brief));
    }
}

void FileSystemActor::GiveBack(const char* operation, const std::function<void()>& giveBack)
{
    std::exception_ptr failure;
    try
    {
        giveBack();
    }
    catch (...)
    {
        failure = std::current_exception();
    }
    if (failure)
    {
        OnCleanupFailed(operation, failure);
    }
}
