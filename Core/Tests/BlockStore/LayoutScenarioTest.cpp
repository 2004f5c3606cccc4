#include "BlockStore/LogStore/Helpers/BrokenLayoutException.h"
#include "BlockStore/LogStore/Helpers/LayoutReadHelper.h"
#include "LayoutTestHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

// A file whose puts leave their changes held (a long upload of one file) keeps, of all the path
// copies its puts made, only those its newest root reaches: every put copies the root and the
// block's level-1 descriptor, so a chain kept whole would hold two descriptors for each block
// written until its commit. The puts run as the log store runs them, each seeded from the held
// state and handed over into it once uploaded; the blocks read back through what is held, and,
// once committed, from the store. The blocks go in order, then rewrite some, grow the root two
// levels at once (the next put closes the gap below it) and return below it.
TEST_P(LayoutScenarioTest, AHeldChainKeepsOnlyTheDescriptorsItsRootReaches)
{
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t block = 1; block < 300; ++block)
    {
        blocks.push_back(block);
    }
    for (const std::uint32_t block : {5u, 128u * 128u + 3, 7u, 128u * 128u + 4, 299u, 300u})
    {
        blocks.push_back(block);
    }
    LayoutHarness layout;
    layout.Put(File, 0, Data(0, 0), GetParam());
    std::map<std::uint32_t, std::string> written{{0, Data(0, 0)}};
    LayoutState held;
    const auto check = [&](const std::string& after) {
        SCOPED_TRACE(after);
        using Key = std::pair<boost::uuids::uuid, std::uint32_t>;
        std::set<Key> reached;
        const std::function<void(const Pointer&)> walk = [&](const Pointer& pointer) {
            if (!pointer.IsDescriptor())
            {
                return;
            }
            const ObjectLayout::DescriptorId id{pointer.physId, pointer.descr.index};
            const auto found = held.changedDescriptors.find(id);
            if (found != held.changedDescriptors.end() &&
                reached.emplace(id.physId, id.index).second)
            {
                for (const Pointer& child : found->second->GetPointers())
                {
                    walk(child);
                }
            }
        };
        walk(held.rootPointer);
        std::set<Key> changed;
        for (const auto& entry : held.changedDescriptors)
        {
            changed.emplace(entry.first.physId, entry.first.index);
        }
        EXPECT_EQ(changed, reached) << "held descriptors the root no longer reaches";
        ASSERT_TRUE(held.pendingDescriptors);
        std::set<Key> pending;
        for (const auto& entry : *held.pendingDescriptors)
        {
            pending.emplace(entry.first.physId, entry.first.index);
        }
        EXPECT_EQ(pending, changed) << "the shared map holds what the held state holds";
        for (const auto& [block, data] : written)
        {
            EXPECT_EQ(layout.Read(File, block, &held), data) << "block " << block << " held";
        }
    };
    for (std::size_t n = 0; n < blocks.size(); ++n)
    {
        const std::uint32_t block = blocks[n];
        const std::string data = Data(block, static_cast<std::uint32_t>(n + 1));
        layout.Run([&] {
            LayoutState put;
            LayoutWriteHelper::SeedLayoutState(held, put);
            auto context = layout.MakeContext(&put);
            BlockStore::PutRequest request =
                LayoutHarness::MakePut(File, static_cast<std::int32_t>(block), data);
            MutableBuffer object;
            const boost::uuids::uuid physId = GenerateRandomUuid();
            const MemRange bytes =
                GetParam() == WriteHelper::V4
                    ? LayoutWriteHelper::PrepareWrite(physId, &request, &object, &context)
                    : LayoutWriteHelperV3::PrepareWrite(physId, &request, &object, &context);
            layout.accessor.PutObject(context.bucketName, context.MakeObjectKey(physId), bytes,
                                      ObjectStoreRetryStrategy::Retry);
            LayoutWriteHelper::HandOverLayoutState(put, held);
        });
        written[block] = data;
        if (n % 50 == 0 || n + 8 > blocks.size())
        {
            check("after block " + std::to_string(block));
        }
    }
    EXPECT_LE(held.changedDescriptors.size(), 10u);

    layout.Run([&] {
        auto context = layout.MakeContext(&held);
        LayoutWriteHelper::CommitLayout(File, &context);
    });
    for (const auto& [block, data] : written)
    {
        EXPECT_EQ(layout.Read(File, block), data) << "block " << block << " stored";
    }
}

// A file whose root is another file's tree (the source of a conflicted copy, which is only read)
// reads through it, but no change of it may be built on the other file's descriptors: a copy of
// one would not be relinked into the new object, the block would get no place there, and the
// markers would name the other file's objects. Such a change is refused before anything is
// uploaded or committed; a change that stays above the shared tree (a root grown past it) is
// the file's own and goes in. Either way both files read back whole.
TEST_P(LayoutScenarioTest, AChangeThroughAnotherFilesTreeIsRefusedAndLeavesBothFilesWhole)
{
    const FileId other(NodeId(3u), 42);
    struct Case
    {
        const char* name;
        // The last step is the one refused; earlier ones may go in.
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a put into the shared level-1 range", {P(2)}},
        {"a rewrite of the first shared block", {P(0)}},
        {"a put past the shared tree, then into it", {P(200), P(5)}},
        {"a root grown two levels past it, then a put into it", {P(20000), P(1)}},
        {"a truncate inside it", {T(2)}},
    };
    std::ostringstream ownerText;
    ownerText << File;
    for (const Case& scenario : cases)
    {
        SCOPED_TRACE(scenario.name);
        LayoutHarness layout;
        std::map<std::uint32_t, std::string> original;
        std::set<boost::uuids::uuid> originalObjects;
        for (std::uint32_t block = 0; block < 4; ++block)
        {
            original[block] = Data(block, 1);
            originalObjects.insert(layout.Put(File, block, original[block], GetParam()));
        }
        layout.SetRoot(other, layout.Root(File));
        std::map<std::uint32_t, std::string> shared = original;
        std::uint32_t generation = 1;
        bool refused = false;
        for (const Step& step : scenario.steps)
        {
            const Pointer rootBefore = layout.Root(other);
            const std::size_t markersBefore = layout.Markers().size();
            ++generation;
            refused = false;
            std::string text;
            try
            {
                if (step.kind == Step::Put)
                {
                    layout.Put(other, step.value, Data(step.value, generation), GetParam());
                    shared[step.value] = Data(step.value, generation);
                }
                else
                {
                    layout.Truncate(other, step.value);
                    shared.erase(shared.lower_bound(step.value), shared.end());
                }
            }
            catch (const BrokenLayoutException& error)
            {
                refused = true;
                text = error.what();
            }
            if (refused)
            {
                EXPECT_NE(text.find("Layout path holds another file's descriptor"),
                          std::string::npos)
                    << text;
                EXPECT_NE(text.find(ownerText.str()), std::string::npos) << text;
                EXPECT_EQ(layout.Root(other), rootBefore);
                EXPECT_EQ(layout.Markers().size(), markersBefore);
            }
        }
        EXPECT_TRUE(refused) << "the change through the other file's tree went in";
        for (const LayoutObjectRecord& marker : layout.Markers())
        {
            EXPECT_FALSE(originalObjects.contains(marker.physId))
                << "a marker names an object of the other file: " << layout.Name(marker.physId);
        }
        for (const auto& [block, data] : original)
        {
            EXPECT_EQ(layout.Read(File, block), data) << "original block " << block;
        }
        for (const auto& [block, data] : shared)
        {
            EXPECT_EQ(layout.Read(other, block), data) << "sharing block " << block;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothWriteHelpers, LayoutScenarioTest,
                         ::testing::Values(WriteHelper::V4, WriteHelper::V3), WriteHelperName);

} // namespace LayoutScenarioTestLocal
