#include "Audit/Stores/File/Helpers/Log/StaleActiveLogFileRenamer.h"

#include "Audit/Stores/File/Helpers/Log/ActiveLogFile.h"
#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/FsEntry.h"

void VisitLatestLogFiles(const ActorRef& fileSystem, const boost::filesystem::path& dir,
                         const std::function<bool(const boost::filesystem::path&)>& visitor)
{
    if (!AwaitDirExists(fileSystem, dir))
    {
        return;
    }
    boost::filesystem::path current = dir;
    bool descended = true;
    while (descended)
    {
        descended = false;
        for (const FsEntry& entry :
             AwaitReadDirSorted(fileSystem, current, ReadDirOrder::Descending))
        {
            if (entry.type == FsEntry::Type::Directory)
            {
                current /= entry.name;
                descended = true;
                break;
            }
            if (visitor(current / entry.name))
            {
                return;
            }
        }
    }
}

bool IsStaleActiveLogFile(const boost::filesystem::path& path)
{
    try
    {
        LogFileNameToTime(path.filename().string());
    }
    catch (const InvalidArgumentException&)
    {
        GetDefaultLogger().Log(LogLevel::Warning, "Invalid audit log file encountered: ", path);
        return false;
    }
    return path.extension() == ".active";
}

void StaleActiveLogFileRenamer::CleanUp(const Logger* logger, const ActorRef& fileSystem,
                                        const boost::filesystem::path& nodeDir)
{
    VisitLatestLogFiles(fileSystem, nodeDir, [&](const boost::filesystem::path& path) {
        if (!IsStaleActiveLogFile(path))
        {
            return false;
        }
        RenameActiveLogFile(fileSystem, path);
        logger->Log(LogLevel::Info, "Renamed stale audit log file: ", path);
        return true;
    });
}
