/*
 * Turns finished operations and the access flags of file handles into audit events.
 * ReportFileAccess only decodes the flags; stamping, posting and failure handling all happen in
 * ReportAuditEvent.
 */
#include "FileSystem/Client/FacadeAuditReporter.h"

#include "Actors/CallActor.h"
#include "Audit/AuditFsEvent.h"
#include "Audit/AuditorBase.h"
#include "Common/BasicTypes/ExceptionWrapper.h"

#include <exception>
#include <utility>

FacadeAuditReporter::FacadeAuditReporter(ActorRef auditor, HubNow hubNow, const Logger& logger)
    : auditor(std::move(auditor))
    , hubNow(std::move(hubNow))
    , logger(logger)
{}

void FacadeAuditReporter::ReportAuditEvent(AuditOperation::Type type, const FileId& fileId,
                                           std::string path,
                                           std::optional<std::string> secondPath) noexcept
{
    // Tested before the lock is taken, so callers do not contend for the mutex while recording is
    // off.
    if (!auditFsEventsEnabled.load() || !auditor)
    {
        return;
    }
    try
    {
        std::lock_guard guard(auditMutex);
        const std::uint64_t now = hubNow();
        AuditFsEvent event(AuditOperation(type, fileId, std::move(path), std::move(secondPath)),
                           now);
        CallActorNoWait(0, auditor, &AuditorBase::Put, std::move(event));
    }
    catch (...)
    {
        // Counted before logging, since the log call may throw as well; the inner catch keeps that
        // from leaving a noexcept method, which would end the process.
        failedPosts.fetch_add(1);
        try
        {
            logger.Log(LogLevel::Error, CurrentExceptionToString("ReportAuditEvent failed: "));
        }
        catch (...)
        {
            // The failure is counted; a log line that cannot be written is dropped.
        }
    }
}

void FacadeAuditReporter::ReportFileAccess(const FileHandle& handle) noexcept
{
    // Any bit of a byte sets its flag: 0x0100 reports a write only, 0x0101 a read and then a
    // write.
    if ((handle.clientValue & HandleReadFlag) != 0)
    {
        ReportAuditEvent(AuditOperation::Type::FileRead, handle.fileId, handle.clientText);
    }
    if ((handle.clientValue & HandleWrittenFlag) != 0)
    {
        ReportAuditEvent(AuditOperation::Type::FileWritten, handle.fileId, handle.clientText);
    }
}
