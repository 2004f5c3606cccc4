#pragma once

// Records the facade's file-system events for the audit trail: after an operation that creates,
// deletes, moves, links, pins or changes attributes has succeeded, and when a caller reports that
// an open file was read or written. Each event is stamped with hub time from the audit clock and
// posted to the auditor actor without waiting for an answer; the clock reading and the post are
// made under one mutex, so events enter the auditor's mailbox in the order of their time stamps.
//
// Reporting never throws: an operation that has taken effect returns its result whatever
// happens to its audit event. A failure to build or post an event is caught, logged at error
// level and counted (GetFailedPosts). Nothing is posted while recording is off (the state until
// the auditor announces it on) or while there is no auditor.
//
// Thread-safe; the mutex is never held across a wait for an actor.

#include "Actors/ActorRef.h"
#include "Audit/AuditOperation.h"
#include "Common/FileId/FileId.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class FacadeAuditReporter
{
public:
    // Hub time in microseconds; successive readings never decrease.
    using HubNow = std::function<std::uint64_t()>;

    // A FileHandle carries its access flags in its 16-bit value: the low byte is the read flag,
    // the high byte the written flag (set when the file was read from or written to through
    // the handle); its text is the file's path.
    static constexpr std::uint16_t HandleReadFlag = 0x00FF;
    static constexpr std::uint16_t HandleWrittenFlag = 0xFF00;

    // `auditor` may be empty (no auditor: nothing is posted); `hubNow` is the audit clock.
    FacadeAuditReporter(ActorRef auditor, HubNow hubNow, const Logger& logger);

    // The auditor's AuditFsEvents switch.
    void SetEnabled(bool enabled) { auditFsEventsEnabled.store(enabled); }
    bool IsEnabled() const { return auditFsEventsEnabled.load(); }

    // Records one event: `path` and `secondPath` are prepared paths (made absolute in the
    // event). Does nothing while recording is off or there is no auditor.
    void ReportAuditEvent(AuditOperation::Type type, const FileId& fileId, std::string path,
                          std::optional<std::string> secondPath = std::nullopt) noexcept;

    // A FileRead event when the handle's read flag is set, then a FileWritten event when its
    // written flag is set, each with the handle's FileId and path.
    void ReportFileAccess(const FileHandle& handle) noexcept;

    // Events that could not be built or posted.
    std::uint64_t GetFailedPosts() const { return failedPosts.load(); }

private:
    std::atomic<bool> auditFsEventsEnabled{false};
    std::mutex auditMutex;
    ActorRef auditor;
    HubNow hubNow;
    const Logger& logger;
    std::atomic<std::uint64_t> failedPosts{0};
};
