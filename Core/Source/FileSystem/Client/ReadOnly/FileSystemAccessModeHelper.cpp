/*
 * Reacts to a changed access-mode setting by adjusting the running actor and then ending the
 * process. OnAccessModeChange filters out requests that need no action, lets ApplyAccessMode run
 * the owner's callbacks, and calls the termination step last. The stored mode is set in the
 * constructor and not changed afterwards, so a request is compared with the mode the actor started
 * in.
 */
#include "FileSystem/Client/ReadOnly/FileSystemAccessModeHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "Platform/Unix/ProcessTermination.h"

#include <utility>

void FileSystemAccessModeHelper::Interface::Validate() const
{
    if (!enableBackendWrites || !disableBackendWrites || !synchronizeMetadata || logger == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException());
    }
}

FileSystemAccessModeHelper::FileSystemAccessModeHelper(FileSystemAccessMode mode,
                                                       Interface interface)
    : mode(mode)
    , interface(std::move(interface))
    , terminate(TerminateProcessOnce)
{
    // Checks the member, because the parameter of the same name has been moved from. LogInfo
    // relies on this check when it uses the logger without a null test.
    this->interface.Validate();
}

FileSystemAccessMode FileSystemAccessModeHelper::GetFileSystemAccessMode() const
{
    return AccessModeFromState(static_cast<std::uint32_t>(mode));
}

void FileSystemAccessModeHelper::OnAccessModeChange(FileSystemAccessMode requested)
{
    const std::string requestedText = FileSystemAccessModeToString(requested);
    if (mode == FileSystemAccessMode::ForceReadOnly || mode == FileSystemAccessMode::ForceReadWrite)
    {
        const char* forced = mode == FileSystemAccessMode::ForceReadOnly ? " (ForceReadOnly mode)"
                                                                         : " (ForceReadWrite mode)";
        LogInfo("Ignoring access mode change to " + requestedText + forced);
        return;
    }
    // Compares the stored mode, not the effective one: with ReadWrite stored, a request for
    // ForceReadWrite gets past this test, runs no callback and still reaches the termination step.
    if (requested == mode)
    {
        return;
    }
    const std::string reason = std::string("FileSystemAccessMode") + " change: " + requestedText;
    LogInfo("Request for " + reason);
    ApplyAccessMode(requested);
    // The running actor keeps serving the mode it was built with until the process ends; the
    // setting itself is read again at the next start.
    terminate(reason);
}

void FileSystemAccessModeHelper::ApplyAccessMode(FileSystemAccessMode requested)
{
    switch (requested)
    {
    case FileSystemAccessMode::ReadWrite:
        interface.enableBackendWrites();
        LogInfo("Enabled backend writes");
        break;
    case FileSystemAccessMode::ReadOnly:
        // Uploads go off before the synchronisation; if turning them off throws, the metadata is
        // not synchronised and no success is logged.
        interface.disableBackendWrites();
        interface.synchronizeMetadata();
        LogInfo("Disabled backend writes; metadata synchronized");
        break;
    case FileSystemAccessMode::ForceReadWrite:
    case FileSystemAccessMode::ForceReadOnly:
        break;
    }
}

void FileSystemAccessModeHelper::SetTerminationStep(TerminationStep step)
{
    // Calling an empty std::function throws, so an empty step is replaced by the default here.
    terminate = step ? std::move(step) : TerminationStep(TerminateProcessOnce);
}

void FileSystemAccessModeHelper::LogInfo(const std::string& text) const
{
    if (interface.logger->IsEnabled(LogLevel::Info))
    {
        interface.logger->Log(LogLevel::Info, text);
    }
}
