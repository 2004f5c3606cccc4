#include "FileSystem/Locking/FileLockingAudit.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/PathManagerBase.h"
#include "FileSystem/Locking/FileLockingAdapter.h"
#include "Telemetry/TelemetryClientBase.h"

#include <utility>
#include <vector>

namespace {

const char* const UserMetric = "ZeltoUser";
const char* const MachineMetric = "MachineName";
const char* const Unknown = "UNKNOWN";

const Logger& AuditLogger()
{
    static const Logger logger("FileLockingAudit");
    return logger;
}

} // namespace

FileLockingAudit::FileLockingAudit(FileLockingAdapter* fileLocking, ActorRef telemetryClient,
                                   PathManagerBase* pathManager)
    : fileLocking(fileLocking)
    , telemetryClient(std::move(telemetryClient))
    , pathManager(pathManager)
{}

FileLockingAuditResult FileLockingAudit::AuditFileLocks(ListLocksPolicy policy)
{
    const FileLocksInfo locks = fileLocking->ListLocks(policy);

    std::set<NodeId> owners;
    for (const FileLockEntry& entry : locks.fileLocks)
    {
        owners.insert(entry.owner.nodeId);
    }
    for (const FileLockEntry& entry : locks.parentLocks)
    {
        owners.insert(entry.owner.nodeId);
    }
    const LockHolders holders = ResolveLockHolders(owners);

    const bool resolvePaths = HasPolicy(policy, ListLocksPolicy::ResolvePaths);
    FileLockingAuditResult result;
    for (const FileLockEntry& entry : locks.parentLocks)
    {
        result.parentLocks.push_back(MakeAuditEntry(entry, holders, resolvePaths));
    }
    for (const FileLockEntry& entry : locks.fileLocks)
    {
        FileLockAuditEntry audited = MakeAuditEntry(entry, holders, resolvePaths);
        const bool isDirectory = audited.kind == FsEntry::Type::Directory;
        (isDirectory ? result.parentLocks : result.fileLocks).push_back(std::move(audited));
    }
    return result;
}

bool FileLockingAudit::GetLockedPathAndType(const FileLockEntry& entry,
                                            boost::filesystem::path& path,
                                            FsEntry::Type& kind) const
{
    return ExecuteGuarded(
        [&] {
            path = pathManager->GetEntryPath(entry.fileId);
            kind = pathManager->GetEntryById(entry.fileId).type;
            return true;
        },
        [&](const std::string& report) {
            // The entry may have gone since the listing; the lock is still worth reporting.
            if (AuditLogger().IsEnabled(LogLevel::Debug))
            {
                AuditLogger().Log(LogLevel::Debug, "Error resolving locked entry path ", report,
                                  ", fileId: ", entry.fileId);
            }
            return false;
        },
        ExceptionDetails::Detailed);
}

FileLockingAudit::LockHolders
FileLockingAudit::ResolveLockHolders(const std::set<NodeId>& owners) const
{
    std::vector<V6::TelemetryKey> keys;
    keys.reserve(owners.size() * 2);
    for (const NodeId owner : owners)
    {
        keys.push_back({UserMetric, owner});
        keys.push_back({MachineMetric, owner});
    }
    // Sent even without owners, so that an unreachable telemetry client fails every audit alike.
    const std::vector<V6::TelemetryRecord> records = Actor::AwaitCallAtCurrentPriority(
        telemetryClient, &V6::TelemetryClientBase::GetRecords, std::move(keys));

    LockHolders holders;
    for (const V6::TelemetryRecord& record : records)
    {
        const bool isMachine = record.metricName == MachineMetric;
        if (!isMachine && record.metricName != UserMetric)
        {
            continue;
        }
        LockHolderInfo& holder = holders[record.nodeId];
        (isMachine ? holder.machineName : holder.userName) = record.value.Get(0).TextAsString();
    }
    for (auto& [node, holder] : holders)
    {
        holder.nodeId = node;
    }
    return holders;
}

FileLockAuditEntry FileLockingAudit::MakeAuditEntry(const FileLockEntry& entry,
                                                    const LockHolders& holders,
                                                    bool resolvePaths) const
{
    FileLockAuditEntry audited;
    const auto holder = holders.find(entry.owner.nodeId);
    if (holder != holders.end())
    {
        audited.holderNodeId = holder->second.nodeId;
        audited.holderMachineName = holder->second.machineName;
        audited.holderUserName = holder->second.userName;
    }
    else
    {
        audited.holderNodeId = entry.owner.nodeId;
        audited.holderMachineName = Unknown;
        audited.holderUserName = Unknown;
    }
    audited.fileId = entry.fileId;
    audited.lockType = entry.lockType;
    if (resolvePaths)
    {
        boost::filesystem::path path;
        FsEntry::Type kind{};
        if (GetLockedPathAndType(entry, path, kind))
        {
            audited.path = std::move(path);
            audited.kind = kind;
        }
    }
    return audited;
}
