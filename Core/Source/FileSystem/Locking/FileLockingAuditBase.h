#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Locking/FileLockingRecords.h"
#include "KeyRangeLocking/KeyRangeLocking.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One held lock as the audit reports it: what is locked, how, and by which client node.
struct FileLockAuditEntry
{
    FileId fileId;
    KeyRangeLocking::LockType lockType = KeyRangeLocking::LockType::Nil;
    std::uint32_t holderNodeId = 0;
    std::string holderMachineName;
    std::string holderUserName;
    // The locked entry's path from the filespace root, when it was asked for and found.
    std::optional<boost::filesystem::path> path;
    std::optional<FsEntry::Type> kind;
};

// The locks held in a filespace: those on parent directories, then those on files.
struct FileLockingAuditResult
{
    std::vector<FileLockAuditEntry> parentLocks;
    std::vector<FileLockAuditEntry> fileLocks;
};

// Tells which file locks are held in the filespace at the moment, by whom and on what. Served by
// the file system through method calls.
class FileLockingAuditBase
{
public:
    virtual ~FileLockingAuditBase() = default;

    virtual FileLockingAuditResult AuditFileLocks(ListLocksPolicy policy) = 0;
};
