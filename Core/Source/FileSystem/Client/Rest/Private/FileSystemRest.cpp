/*
 * Answers two read-only views by fetching one record from the facade and turning it into an
 * indented JSON document. The sub-path is judged first, then the facade pointer, and only then are
 * figures read. Each writer builds its whole document in memory and sends it to the reply as its
 * last step, so a failure while reading leaves the reply empty. The handler keeps nothing but the
 * pointer between requests. The keys are the contract with the clients of this API, and some are
 * assembled from name parts, so a search for the full key does not find them.
 */
#include "FileSystem/Client/Rest/Private/FileSystemRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <numeric>

namespace {

constexpr int Indent = 4;

// Keeps the counter's order: a client knows a band only by its position in the array, since no
// band limits are published.
Poco::JSON::Array BandCounts(const BandedCounter<std::uint64_t>& histogram)
{
    Poco::JSON::Array counts;
    for (const std::uint64_t count : histogram.GetCounts())
    {
        counts.add(count);
    }
    return counts;
}

// The four counters of one category: completed under the plural, failures and time under the
// singular.
void AddCategory(Poco::JSON::Object& document, const std::string& name, const std::string& plural,
                 std::uint64_t completed, std::uint64_t failed, std::uint64_t time,
                 std::uint64_t outstanding)
{
    // With "GetInfo" and "GetInfos" the four keys are totalGetInfos, totalGetInfoFailures,
    // totalGetInfoTime and outstandingGetInfos. Changing a name passed in renames the published
    // keys.
    document.set("total" + plural, completed);
    document.set("total" + name + "Failures", failed);
    document.set("total" + name + "Time", time);
    document.set("outstanding" + plural, outstanding);
}

void WritePerformance(const FileSystemPerformance& record, std::ostream& reply)
{
    // A default Poco object writes its keys in sorted order, so the sequence of the set calls
    // below does not show in the reply.
    Poco::JSON::Object document;
    document.set("totalBytesRead", record.totalBytesRead);
    document.set("totalBytesWritten", record.totalBytesWritten);
    document.set("totalTimedoutOps", record.totalTimedoutOps);

    const FileSystemPerformance& r = record;
    // The four figures are passed by position and all are plain integers: swapping two of them,
    // here or in a call below, compiles and publishes them under the wrong keys.
    AddCategory(document, "Read", "Reads", r.totalReads, r.totalReadFailures, r.totalReadTime,
                r.outstandingReads);
    AddCategory(document, "Write", "Writes", r.totalWrites, r.totalWriteFailures, r.totalWriteTime,
                r.outstandingWrites);
    AddCategory(document, "Open", "Opens", r.totalOpens, r.totalOpenFailures, r.totalOpenTime,
                r.outstandingOpens);
    AddCategory(document, "Create", "Creates", r.totalCreates, r.totalCreateFailures,
                r.totalCreateTime, r.outstandingCreates);
    AddCategory(document, "Delete", "Deletes", r.totalDeletes, r.totalDeleteFailures,
                r.totalDeleteTime, r.outstandingDeletes);
    AddCategory(document, "GetInfo", "GetInfos", r.totalGetInfos, r.totalGetInfoFailures,
                r.totalGetInfoTime, r.outstandingGetInfos);
    AddCategory(document, "Move", "Moves", r.totalMoves, r.totalMoveFailures, r.totalMoveTime,
                r.outstandingMoves);
    AddCategory(document, "Lock", "Locks", r.totalLocks, r.totalLockFailures, r.totalLockTime,
                r.outstandingLocks);
    // Singular and plural are the same word here, so the keys are totalOther and outstandingOther,
    // without an added "s".
    AddCategory(document, "Other", "Other", r.totalOther, r.totalOtherFailures, r.totalOtherTime,
                r.outstandingOther);
    // The overall figures are published as the record holds them; they are not summed from the
    // categories above.
    AddCategory(document, "Op", "Ops", r.totalOps, r.totalOpFailures, r.totalOpTime,
                r.outstandingOps);

    document.set("readLatencies", BandCounts(r.readLatencies));
    document.set("writeLatencies", BandCounts(r.writeLatencies));
    document.set("getInfoLatencies", BandCounts(r.getInfoLatencies));
    document.set("opsLatencies", BandCounts(r.opsLatencies));

    // The pending counters are 32 bits each; their sum is published as a 32-bit figure too.
    const std::uint32_t pending =
        std::accumulate(r.notifPendingByKind.begin(), r.notifPendingByKind.end(), std::uint32_t{0});
    // The initial value sets the type of the sum: with a plain 0 the addition would be done in int
    // and could overflow.
    const std::uint64_t processed = std::accumulate(r.notifProcessedByKind.begin(),
                                                    r.notifProcessedByKind.end(), std::uint64_t{0});
    document.set("notifActive", r.notifActive);
    document.set("notifPending", pending);
    document.set("notifProcessed", processed);
    // The two sums cover every kind, but only indexes 0, 1, 3 and 4 have keys of their own.
    // Pending counts of 1, 2, 5, 3 and 4 give a notifPending of 15, while the four single figures
    // add up to 10. The index numbers must follow the order of kinds in the record.
    document.set("notifMetaPending", r.notifPendingByKind[0]);
    document.set("notifPathPending", r.notifPendingByKind[1]);
    document.set("notifPathDelPending", r.notifPendingByKind[3]);
    document.set("notifAttrPending", r.notifPendingByKind[4]);
    document.set("notifMetaProcessed", r.notifProcessedByKind[0]);
    document.set("notifPathProcessed", r.notifProcessedByKind[1]);
    document.set("notifPathDelProcessed", r.notifProcessedByKind[3]);
    document.set("notifAttrProcessed", r.notifProcessedByKind[4]);
    document.stringify(reply, Indent);
}

void WriteStatistics(const FsStats& stats, std::ostream& reply)
{
    Poco::JSON::Object document;
    // Both sizes are published as signed 64-bit numbers, whatever type the record uses.
    document.set("totalDataSize", static_cast<std::int64_t>(stats.size.data));
    document.set("totalDirCount", stats.directories);
    document.set("totalFileCount", stats.files);
    document.set("totalSymLinkCount", stats.links);
    document.set("totalUsedStorage", static_cast<std::int64_t>(stats.size.storage));
    document.stringify(reply, Indent);
}

} // namespace

FileSystemRest::FileSystemRest(FileSystem* fileSystem)
    : fileSystem(fileSystem)
{}

void FileSystemRest::HttpGet(const std::string& path, const HttpHeaders&, const HttpParameters&,
                             std::istream*, std::ostream* reply)
{
    // Comes before the null test, so an unknown sub-path gets its empty answer even when there is
    // no file system.
    if (path != "perf" && path != "stats")
    {
        return;
    }
    if (fileSystem == nullptr)
    {
        THROW_EXCEPTION(InvalidStateException("The file system is not available."));
    }
    if (path == "perf")
    {
        // The facade hands out a copy taken under its statistics lock, so one reply's figures
        // belong together while the counted operations go on.
        WritePerformance(fileSystem->GetPerformance(), *reply);
        return;
    }
    // Reached only for "stats", because the first test let just two names through. A name added
    // there without a branch of its own would be answered with the statistics.
    WriteStatistics(fileSystem->GetStatistics(), *reply);
}
