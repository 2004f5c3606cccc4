#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"
#include "LayoutTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace LayoutScenarioTestLocal {

using namespace LayoutTest;

const FileId File(NodeId(3u), 41);

struct Step
{
    enum Kind
    {
        Put,
        Truncate,
    } kind;
    std::uint32_t value;
};

Step P(std::uint32_t block)
{
    return {Step::Put, block};
}

Step T(std::uint32_t size)
{
    return {Step::Truncate, size};
}

// What one helper leaves behind: the new object's descriptors ("" when no object is written) and
// the stored root.
struct Outcome
{
    std::string object;
    std::string root;
};

struct Scenario
{
    const char* name;
    std::vector<Step> setup;
    Step action;
    Outcome v4;
    Outcome v3;
    // Markers stored by the action, sorted: "data:oN", "descr:oN", or "empty:oN" for a data
    // marker of offset and size 0.
    std::vector<std::string> markers;
};

std::string Data(std::uint32_t block, std::uint32_t generation)
{
    return "block " + std::to_string(block) + " written " + std::to_string(generation) +
           std::string(block % 97, '*');
}

const std::vector<Scenario> Scenarios = {
    {"FirstPutOfBlock0", {}, P(0), {"L1@0[0:data:new]", "data:new v1"}, {}, {}},
    {"RewriteOfBlock0", {P(0)}, P(0), {"L1@0[0:data:new]", "data:new v2"}, {}, {"data:o1"}},
    {"Block5IntoOneBlockFile",
     {P(0)},
     P(5),
     {"L1@0[0:data:o1 5:data:new]", "descr:new#0 v2"},
     {},
     {}},
    {"RewriteOfAStoredBlock",
     {P(0), P(5)},
     P(5),
     {"L1@0[0:data:o1 5:data:new]", "descr:new#0 v3"},
     {},
     {"data:o2"}},
    {"Block200IntoOneBlockFile",
     {P(0)},
     P(200),
     {"L2@0[0:descr:o1#0 1:descr:new#1] L1@128[72:data:new]", "descr:new#0 v2"},
     {"L1@0[0:data:o1] L2@0[0:descr:new#0 1:descr:new#2] L1@128[72:data:new]", "descr:new#1 v2"},
     {}},
    {"Block3000000IntoLevel2Root",
     {P(0), P(200)},
     P(3000000),
     {"L4@0[0:descr:o2#0 1:descr:new#1] L3@2097152[55:descr:new#2] "
      "L2@2998272[13:descr:new#3] L1@2999936[64:data:new]",
      "descr:new#0 v3"},
     {"L2@0[0:descr:o2#0 1:descr:o2#2] L3@0[0:descr:new#0] L4@0[0:descr:new#1 1:descr:new#3] "
      "L3@2097152[55:descr:new#4] L2@2998272[13:descr:new#5] L1@2999936[64:data:new]",
      "descr:new#2 v3"},
     {}},
    {"NextWalkClosesTheGap",
     {P(0), P(200), P(3000000)},
     P(300),
     {"L4@0[0:descr:new#1 1:descr:o3#1] L3@0[0:descr:new#2] "
      "L2@0[0:descr:o1#0 1:descr:o2#1 2:descr:new#3] L1@256[44:data:new]",
      "descr:new#0 v4"},
     {"L4@0[0:descr:new#1 1:descr:o3#3] L3@0[0:descr:new#2] "
      "L2@0[0:descr:o2#0 1:descr:o2#2 2:descr:new#3] L1@256[44:data:new]",
      "descr:new#0 v4"},
     {}},
    {"TruncateTo0", {P(0)}, T(0), {"", "nil v2"}, {}, {"data:o1"}},
    {"TruncateOfOneBlockFileChangesNothing", {P(0)}, T(3), {"", "data:o1 v1"}, {}, {}},
    {"TruncateTwoLevelFileTo100",
     {P(0), P(99), P(120), P(200), P(300), P(400), P(600)},
     T(100),
     {"L1@0[0:data:o1 99:data:o2]", "descr:new#0+nodata v8"},
     {},
     {"descr:o7"}},
    {"TruncateIntoAHoleCollapsesToTheFirstBlock",
     {P(0), P(200)},
     T(150),
     {"", "data:o1 v3"},
     {},
     {"descr:o2"}},
    {"PutOnNoDataRoot",
     {P(0), P(99), P(120), P(200), P(300), P(400), P(600), T(100)},
     P(5),
     {"L1@0[0:data:o1 5:data:new 99:data:o2]", "descr:new#0 v9"},
     {},
     {"empty:o8"}},
};

std::vector<std::string> MarkerSummaries(LayoutHarness& layout)
{
    std::vector<std::string> summaries;
    for (const LayoutObjectRecord& record : layout.Markers())
    {
        const std::string name = layout.Name(record.physId);
        if (record.type == 2)
        {
            summaries.push_back("descr:" + name);
        }
        else if (record.first.value_or(0) == 0 && record.second.value_or(0) == 0)
        {
            summaries.push_back("empty:" + name);
        }
        else
        {
            summaries.push_back("data:" + name);
        }
    }
    std::sort(summaries.begin(), summaries.end());
    return summaries;
}

std::optional<boost::uuids::uuid> Apply(LayoutHarness& layout, const Step& step,
                                        std::uint32_t generation, WriteHelper helper)
{
    if (step.kind == Step::Truncate)
    {
        return layout.Truncate(File, step.value);
    }
    return layout.Put(File, step.value, Data(step.value, generation), helper);
}

// Every size that depends on the whole object agrees with its header: data pointers into it
// start at the header size and span the block's raw image, descriptor pointers into it carry
// the header size, and the root does too.
void CheckSizes(const boost::uuids::uuid& physId, const std::string& bytes,
                const std::vector<Descriptor>& descriptors, std::size_t rawSize,
                const Pointer& root)
{
    const auto header = BlockStore::LayoutReadHelper::DeserializeObjectHeader(MemRange(bytes));
    EXPECT_EQ(bytes.size(), header.dataOffset + rawSize);
    for (const Descriptor& descriptor : descriptors)
    {
        for (const Pointer& pointer : descriptor.GetPointers())
        {
            if (pointer.physId != physId)
            {
                continue;
            }
            if (pointer.IsData())
            {
                EXPECT_EQ(pointer.data.offset, header.dataOffset);
                EXPECT_EQ(pointer.data.size, rawSize);
            }
            else
            {
                EXPECT_EQ(pointer.descr.headerSize, header.dataOffset);
            }
        }
    }
    if (root.IsDescriptor())
    {
        EXPECT_EQ(root.descr.headerSize, header.dataOffset);
    }
    else if (root.IsData())
    {
        EXPECT_EQ(root.data.offset, header.dataOffset);
        EXPECT_EQ(root.data.size, rawSize);
    }
}

using LayoutScenarioTest = ::testing::TestWithParam<WriteHelper>;

TEST_P(LayoutScenarioTest, ObjectRootAndMarkersOfEachChange)
{
    for (const Scenario& scenario : Scenarios)
    {
        SCOPED_TRACE(scenario.name);
        LayoutHarness layout;

        std::map<std::uint32_t, std::string> written;
        std::uint32_t generation = 0;
        for (const Step& step : scenario.setup)
        {
            Apply(layout, step, ++generation, GetParam());
            if (step.kind == Step::Put)
            {
                written[step.value] = Data(step.value, generation);
            }
            else
            {
                written.erase(written.lower_bound(step.value), written.end());
            }
        }
        const std::vector<std::string> markersBefore = MarkerSummaries(layout);
        ++generation;
        const std::optional<boost::uuids::uuid> created =
            Apply(layout, scenario.action, generation, GetParam());
        const Outcome& expected = GetParam() == WriteHelper::V3 && !scenario.v3.object.empty()
                                      ? scenario.v3
                                      : scenario.v4;
        const Pointer root = layout.Root(File);
        const boost::uuids::uuid physId = created.value_or(boost::uuids::uuid{});
        std::string object;
        if (created)
        {
            const std::string bytes = layout.StoredObject(physId).value_or("");
            const std::vector<Descriptor> descriptors = LayoutHarness::ParseObject(bytes);
            object = layout.Summary(descriptors, physId);
            const std::size_t rawSize = scenario.action.kind == Step::Put
                                            ? BlockStore::BlockBuffer::AuxBufferSize +
                                                  Data(scenario.action.value, generation).size()
                                            : 0;
            CheckSizes(physId, bytes, descriptors, rawSize, root);
        }
        EXPECT_EQ(object, expected.object);
        EXPECT_EQ(layout.Summary(root, physId) + (root.noData ? "+nodata" : "") + " v" +
                      std::to_string(root.ver.GetCounter()),
                  expected.root);
        std::vector<std::string> added = MarkerSummaries(layout);
        for (const std::string& before : markersBefore)
        {
            added.erase(std::find(added.begin(), added.end(), before));
        }
        EXPECT_EQ(added, scenario.markers);

        if (scenario.action.kind == Step::Put)
        {
            written[scenario.action.value] = Data(scenario.action.value, generation);
            EXPECT_EQ(layout.lastVersions,
                      BlockStore::BlockVersions({{scenario.action.value, root.ver}}));
        }
        else
        {
            written.erase(written.lower_bound(scenario.action.value), written.end());
        }
        for (const auto& [block, data] : written)
        {
            EXPECT_EQ(layout.Read(File, block), data) << "block " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothWriteHelpers, LayoutScenarioTest,
                         ::testing::Values(WriteHelper::V4, WriteHelper::V3), WriteHelperName);

} // namespace LayoutScenarioTestLocal
