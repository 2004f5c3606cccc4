#include "Audit/Stores/File/Helpers/Log/LogDirCrawler.h"

#include "Audit/Stores/File/Helpers/Log/AuditLogPath.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Audit/Utils/AuditTimeUtils.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <algorithm>

namespace {
std::uint64_t YearKey(const FsEntry& entry)
{
    const std::optional<int> year = ParseDirNumber(entry.name);
    if (!year)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Invalid audit log directory year's name: " + entry.name));
    }
    return DateToTimestamp(*year, 1, 1);
}

std::uint64_t LogFileKey(const FsEntry& entry)
{
    try
    {
        return LogFileNameToTime(entry.name);
    }
    catch (const InvalidArgumentException&)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid audit log filename: " + entry.name));
    }
}
} // namespace

LogDirCrawler::LogDirCrawler(ActorRef fileSystem, boost::filesystem::path nodeDir)
    : fileSystem(std::move(fileSystem))
    , nodeDir(std::move(nodeDir))
{}

void LogDirCrawler::Crawl(std::uint64_t from, std::uint64_t to, const Callback& callback) const
{
    if (!AwaitDirExists(fileSystem, nodeDir))
    {
        return;
    }
    ProcessYearsDir(DirQuery{nodeDir, from, to, callback});
}

bool LogDirCrawler::ProcessYearsDir(const DirQuery& query) const
{
    return ProcessDir(query, YearKey, [&](const boost::filesystem::path& path, const FsEntry&) {
        return ProcessMonthsDir(DirQuery{path, query.from, query.to, query.callback});
    });
}

bool LogDirCrawler::ProcessMonthsDir(const DirQuery& query) const
{
    const std::optional<int> year = ParseDirNumber(query.path.filename().string());
    if (!year)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid audit log directory year's name: " +
                                                 query.path.string()));
    }
    const auto monthKey = [year = *year](const FsEntry& entry) {
        const std::optional<int> month = ParseDirNumber(entry.name);
        if (!month)
        {
            THROW_EXCEPTION(InvalidArgumentException("Invalid audit log directory month's name: " +
                                                     entry.name));
        }
        return DateToTimestamp(year, *month, 1);
    };
    return ProcessDir(query, monthKey, [&](const boost::filesystem::path& path, const FsEntry&) {
        return ProcessLogFilesDir(DirQuery{path, query.from, query.to, query.callback});
    });
}

bool LogDirCrawler::ProcessLogFilesDir(const DirQuery& query) const
{
    return ProcessDir(query, LogFileKey, query.callback);
}

bool LogDirCrawler::ProcessDir(const DirQuery& query, const KeyFunc& key,
                               const Visitor& visitor) const
{
    const std::vector<FsEntry> entries =
        AwaitReadDirSorted(fileSystem, query.path, ReadDirOrder::Ascending);
    if (entries.empty())
    {
        return true;
    }
    auto start = std::lower_bound(
        entries.begin(), entries.end(), query.from,
        [&](const FsEntry& entry, std::uint64_t from) { return key(entry) < from; });
    // The entry before the first one that starts after `from` may still hold it.
    if (start == entries.end() || (start != entries.begin() && key(*start) > query.from))
    {
        --start;
    }
    for (auto entry = start; entry != entries.end(); ++entry)
    {
        if (!visitor(query.path / entry->name, *entry))
        {
            return false;
        }
    }
    return true;
}
