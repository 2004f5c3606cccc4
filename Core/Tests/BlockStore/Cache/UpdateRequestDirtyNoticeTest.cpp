/*
 * Checks what a cache observer hears while dirty blocks of a file are written again. Each case
 * opens a cache, writes one interval and then a second one twice, and expects a single recorded
 * event. The recorder is shared by all cases, so it is emptied after each opening and before the
 * first write.
 */
#include "BlockStore/Cache/CacheRequestFixture.h"
#include "BlockStore/Cache/PageMapFixture.h"
#include "BlockStore/Cache/UpdateRequest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace UpdateRequestDirtyNoticeTestLocal {

using namespace BlockStore;
using namespace CacheRequestFixtureLocal;

const FileId file(1, 9);

class UpdateRequestDirtyNoticeTest : public CacheRequestFixture
{
protected:
    UpdateRequestDirtyNoticeTest()
    {
        // OpenCache is given no argument, so the recorder has to be in the fixture's field before
        // the call.
        observer = &recorded;
        OpenCache();
    }

    void Write(const BlockInterval& blocks, const std::string& version)
    {
        // The request gets a bare pointer into this vector, so it is filled completely first and
        // must outlive the run below.
        BlockVector written;
        for (std::uint32_t index = blocks.first; index < blocks.end; ++index)
        {
            written.push_back(TaggedBlock(static_cast<std::int32_t>(index),
                                          version + DataOf(static_cast<std::int32_t>(index))));
        }
        host.Run([&] {
            UpdateParams params;
            params.objectId = file;
            params.blocks = written.data();
            params.blockCount = written.size();
            params.lockFrontend = true;
            UpdateRequest request(&Cache(), params);
            request.AwaitExecute();
        });
    }

    PageMapFixtureLocal::RecordingCacheObserver recorded;
};

// Writes over dirty pages move their blocks to fresh pages; the file holds data to upload all
// along, so the observer hears of it once, and never that it is clean.
TEST_F(UpdateRequestDirtyNoticeTest, WritesOverDirtyPagesNeverTellTheFileClean)
{
    struct Case
    {
        const char* name;
        BlockInterval first;
        BlockInterval second;
    };
    // In the first case the only dirty block moves, so no other block keeps the file dirty
    // meanwhile; in the second, block 0 stays dirty throughout.
    const std::vector<Case> cases = {
        {"the same block again", {0, 1}, {0, 1}},
        {"some of the dirty blocks", {0, 3}, {1, 3}},
        {"dirty blocks and a new one", {0, 2}, {1, 3}},
    };
    for (const Case& c : cases)
    {
        OpenCache();
        recorded.events.clear();
        Write(c.first, "v1 ");
        Write(c.second, "v2 ");
        // In the last case the write before this one mixed dirty block 1 with new block 2; now
        // both are dirty.
        Write(c.second, "v3 ");
        EXPECT_EQ(recorded.events, (std::vector<std::pair<std::string, FileId>>{{"dirty", file}}))
            << c.name;
        // Every page is dirty, and counted so once.
        EXPECT_EQ(host.Run([this] { return Cache().GetPageMap()->GetDirtyBytes(); }),
                  host.Run([this] { return Cache().GetPageMap()->GetCachedBytes(); }))
            << c.name;
    }
}

} // namespace UpdateRequestDirtyNoticeTestLocal
