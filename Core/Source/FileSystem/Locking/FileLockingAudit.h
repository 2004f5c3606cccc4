#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "FileSystem/Locking/FileLockingAuditBase.h"

#include <map>
#include <memory>
#include <set>
#include <string>

class FileLockingAdapter;
class PathManagerBase;

// Who holds locks on a client node, from that node's telemetry.
struct LockHolderInfo
{
    NodeId nodeId;
    std::string machineName;
    std::string userName;
};

// The audit of one call: the file-system actor's lock listing joined with the holders' node,
// machine and user names (from the telemetry every client node publishes) and, when the policy
// asks, each locked entry's path and kind. Built on the file-system actor's stack for a single
// AuditFileLocks call and run on its fiber; stores and logs nothing but the debug line of an
// entry it cannot resolve.
class FileLockingAudit : public FileLockingAuditBase
{
public:
    // The adapter and the path manager are the file-system actor's and must outlive the audit;
    // the telemetry client serves V6::TelemetryClientBase.
    FileLockingAudit(FileLockingAdapter* fileLocking, ActorRef telemetryClient,
                     PathManagerBase* pathManager);

    // Locks on parent directories (the listing's first list, and with ResolvePaths the locked
    // directories of its second list), then locks on everything else. One lock listing and one
    // telemetry read for all owners, even when there are none. Throws what the listing or the
    // read throws, without a partial result. REQUIRES: called on a resumable actor's fiber.
    FileLockingAuditResult AuditFileLocks(ListLocksPolicy policy) override;

    // True when both the full path and the kind of the locked entry were found; the path is
    // written before the kind is looked up. A failed lookup returns false and logs at debug level.
    bool GetLockedPathAndType(const FileLockEntry& entry, boost::filesystem::path& path,
                              FsEntry::Type& kind) const;

private:
    using LockHolders = std::map<NodeId, LockHolderInfo>;

    LockHolders ResolveLockHolders(const std::set<NodeId>& owners) const;
    FileLockAuditEntry MakeAuditEntry(const FileLockEntry& entry, const LockHolders& holders,
                                      bool resolvePaths) const;

    FileLockingAdapter* fileLocking;
    ActorRef telemetryClient;
    PathManagerBase* pathManager;
};
