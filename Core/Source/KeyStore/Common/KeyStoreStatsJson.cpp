/*
 * Builds the JSON object for a store's statistics: the eight counters at the top level, then a
 * nested block for each database whose figures are present.
 */
#include "KeyStore/Common/KeyStoreStatsJson.h"

#include "Rest/StatisticsReply.h"

#include <cstdint>

namespace {

// `expansions` and `pageSize` are left out, so the stored size cannot be worked out from this
// block alone.
Poco::JSON::Object LmdbObject(const LmdbStats& lmdb)
{
    Poco::JSON::Object block = MakeStatisticsObject();
    block.set("branchPages", lmdb.branchPages);
    block.set("depth", lmdb.depth);
    block.set("entries", lmdb.entries);
    block.set("leafPages", lmdb.leafPages);
    block.set("overflowPages", lmdb.overflowPages);
    block.set("mapSize", lmdb.mapSize);
    return block;
}

Poco::JSON::Object WiredTigerObject(const WiredTigerStats& wiredTiger)
{
    // Readers expect WiredTiger's own signed figures.
    const auto figure = [](std::uint64_t value) { return static_cast<std::int64_t>(value); };
    // Every figure passes through the signed cast: 4096 stays 4096, but a counter holding 2^64 - 1
    // would show as -1.
    Poco::JSON::Object block = MakeStatisticsObject();
    block.set("branchPages", figure(wiredTiger.branchPages));
    block.set("cacheSizeInUse", figure(wiredTiger.cacheSizeInUse));
    block.set("cacheSizeMax", figure(wiredTiger.cacheSizeMax));
    block.set("depth", figure(wiredTiger.depth));
    block.set("entries", figure(wiredTiger.entries));
    block.set("fileSize", figure(wiredTiger.fileSize));
    block.set("leafPages", figure(wiredTiger.leafPages));
    block.set("overflowPages", figure(wiredTiger.overflowPages));
    return block;
}

} // namespace

// The open transaction, snapshot and flush figures of the record are not put out.
Poco::JSON::Object KeyStoreStatsObject(const KeyStoreStats& stats)
{
    Poco::JSON::Object document = MakeStatisticsObject();
    document.set("aborts", stats.aborts);
    document.set("commits", stats.commits);
    document.set("deletes", stats.deletes);
    document.set("finds", stats.finds);
    document.set("getIterators", stats.getIterators);
    document.set("puts", stats.puts);
    document.set("totalCommitTime", stats.totalCommitTime);
    document.set("totalGetIteratorTime", stats.totalGetIteratorTime);
    // An absent optional adds no key, rather than a block of zeros, so readers must test for the
    // key first.
    if (stats.lmdbStats)
    {
        document.set("lmdbStats", LmdbObject(*stats.lmdbStats));
    }
    if (stats.wiredTigerStats)
    {
        document.set("wiredTigerStats", WiredTigerObject(*stats.wiredTigerStats));
    }
    return document;
}
