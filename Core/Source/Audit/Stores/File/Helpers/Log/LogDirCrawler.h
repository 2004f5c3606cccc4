#pragma once

// Walks a node directory's log files in time order from a start time: years, their months, the
// months' files, each level listed once and sorted by name, and each level entered at the last
// entry that starts at or before the start time (the first when all start later), found by
// bisection so that only about log2(n) names are parsed before the first visit. Runs inside an
// actor: every file-system call suspends its fiber. Never opens a file itself.
//
// A badly named entry that the search looks at or the walk reaches fails the whole crawl with
// InvalidArgumentException: "Invalid audit log directory year's name: ", "... month's name: " or
// "Invalid audit log filename: " followed by the name.

#include "Actors/ActorRef.h"
#include "Common/FileSystem/FsEntry.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>

class LogDirCrawler
{
public:
    // Given a log file's path and entry; returns false to stop the whole crawl.
    using Callback = std::function<bool(const boost::filesystem::path&, const FsEntry&)>;

    struct DirQuery
    {
        boost::filesystem::path path;
        std::uint64_t from = 0;
        // Carried for the callback; the crawler does not use it.
        std::uint64_t to = 0;
        Callback callback;
    };

    LogDirCrawler(ActorRef fileSystem, boost::filesystem::path nodeDir);

    // Calls the callback for every log file from the one that can hold `from` on, in time order,
    // until it returns false. Nothing is called when the node directory does not exist.
    void Crawl(std::uint64_t from, std::uint64_t to, const Callback& callback) const;

    // The three levels; each returns false when the callback stopped the crawl.
    bool ProcessYearsDir(const DirQuery& query) const;
    bool ProcessMonthsDir(const DirQuery& query) const;
    bool ProcessLogFilesDir(const DirQuery& query) const;

private:
    using KeyFunc = std::function<std::uint64_t(const FsEntry&)>;
    using Visitor = std::function<bool(const boost::filesystem::path&, const FsEntry&)>;

    bool ProcessDir(const DirQuery& query, const KeyFunc& key, const Visitor& visitor) const;

    ActorRef fileSystem;
    boost::filesystem::path nodeDir;
};
