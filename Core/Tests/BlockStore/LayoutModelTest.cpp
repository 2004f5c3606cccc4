#include "LayoutTestHarness.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace LayoutModelTestLocal {

using namespace LayoutTest;

const FileId File(NodeId(3u), 77);

struct ModelRun
{
    const char* name;
    WriteHelper helper;
    // A small cache makes most descriptor look-ups go to the objects.
    std::uint64_t cacheCapacity;
};

std::string RunName(const ::testing::TestParamInfo<ModelRun>& info)
{
    return info.param.name;
}

using LayoutModelTest = ::testing::TestWithParam<ModelRun>;

// Random puts and truncates, read back after every change against a map of block contents: each
// block written since the last truncate below it reads back as last written, every other block
// reads as absent, and the layout never names a missing object.
TEST_P(LayoutModelTest, PutsAndTruncatesReadBackAsWritten)
{
    const ModelRun& run = GetParam();
    LayoutHarness layout(run.cacheCapacity);
    std::mt19937 random(20261217);
    // Mostly a few hundred blocks (levels 1 and 2), sometimes far out (levels 3 to 5).
    const auto pickBlock = [&random]() -> std::uint32_t {
        switch (random() % 8)
        {
        case 0:
            return random() % 40000;
        case 1:
            return random() % 0x7FFFFFFF;
        default:
            return random() % 400;
        }
    };
    std::map<std::uint32_t, std::string> model;
    for (int step = 0; step < 120; ++step)
    {
        SCOPED_TRACE("step " + std::to_string(step));
        if (random() % 7 == 0)
        {
            const std::uint32_t size =
                model.empty() || random() % 4 == 0
                    ? random() % 300
                    : std::next(model.begin(), random() % model.size())->first;
            layout.Truncate(File, size);
            model.erase(model.lower_bound(size), model.end());
        }
        else
        {
            const std::uint32_t block = pickBlock();
            const std::string data = "step " + std::to_string(step) + " block " +
                                     std::to_string(block) + std::string(random() % 300, 'x');
            layout.Put(File, block, data, run.helper);
            model[block] = data;
        }
        for (const auto& [block, data] : model)
        {
            ASSERT_EQ(layout.Read(File, block), data) << "block " << block;
        }
        // The blocks around the written ones that were never written (or were cut) read as absent.
        for (const auto& [block, data] : model)
        {
            for (const std::uint32_t neighbour : {block - 1, block + 1, block + 128})
            {
                if (neighbour < block && block == 0)
                {
                    continue;
                }
                if (model.count(neighbour) == 0)
                {
                    ASSERT_EQ(layout.Read(File, neighbour), std::nullopt) << "block " << neighbour;
                }
            }
        }
    }
    // A read of a whole range returns exactly the written blocks, in order.
    const BlockStore::RequestLayout whole = layout.ReadLayout(File, 0, 400);
    std::vector<std::uint32_t> found;
    for (const BlockStore::BlockLayout& block : whole.layouts)
    {
        found.push_back(block.block);
    }
    std::vector<std::uint32_t> expected;
    for (auto position = model.begin(); position != model.end() && position->first < 400;
         ++position)
    {
        expected.push_back(position->first);
    }
    EXPECT_EQ(found, expected);

    // Deleting the file removes its root and marks the last one.
    const Pointer root = layout.Root(File);
    layout.Delete(File);
    EXPECT_TRUE(layout.Root(File).IsUninitialized());
    bool marked = root.physId.is_nil();
    for (const LayoutObjectRecord& record : layout.Markers())
    {
        marked = marked || (record.physId == root.physId && record.version == root.ver);
    }
    EXPECT_TRUE(marked);
}

INSTANTIATE_TEST_SUITE_P(WriteHelpersAndCaches, LayoutModelTest,
                         ::testing::Values(ModelRun{"V4", WriteHelper::V4, 10000},
                                           ModelRun{"V3", WriteHelper::V3, 10000},
                                           ModelRun{"V4SmallCache", WriteHelper::V4, 3},
                                           ModelRun{"V3SmallCache", WriteHelper::V3, 3}),
                         RunName);

} // namespace LayoutModelTestLocal
