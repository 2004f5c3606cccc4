#pragma once

// The active log file that an earlier run of this client left behind (it ended before it could
// close the file) is renamed to its closed name when the file store starts, before any new file
// is written. Only the newest month is looked at, newest file first, and only the first active
// file found is renamed: every earlier one was closed when a newer one started.

#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"

#include <boost/filesystem/path.hpp>

#include <functional>

// Descends from the directory into its last subdirectory by name at each level (the newest year,
// then its newest month) and offers that directory's other entries, in descending name order, to
// the visitor until it returns true. Nothing happens when the directory does not exist.
void VisitLatestLogFiles(const ActorRef& fileSystem, const boost::filesystem::path& dir,
                         const std::function<bool(const boost::filesystem::path&)>& visitor);

// True when the file name is a log file name that ends in ".active". A name that is no log file
// name is warned about on the default logger ("Invalid audit log file encountered: <path>") and
// gives false.
bool IsStaleActiveLogFile(const boost::filesystem::path& path);

class StaleActiveLogFileRenamer
{
public:
    // Renames the newest active file of the node directory; logs "Renamed stale audit log file:
    // <path>" at information level on the logger. The file system's errors pass unchanged.
    static void CleanUp(const Logger* logger, const ActorRef& fileSystem,
                        const boost::filesystem::path& nodeDir);
};
