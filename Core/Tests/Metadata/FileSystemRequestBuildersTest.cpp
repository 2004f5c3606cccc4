/*
 * Checks how missing key ranges are translated into procedure requests for the hub. A builder is a
 * callable that takes a batch of ranges and a snapshot, and answers either a filled request or a
 * default one, meaning that it does not handle the batch. The tests build the expected request by
 * hand and compare it field by field. One builder covers directory listings, the other parent
 * lookups, and the last test fixes their order in the combined list.
 */
#include "Metadata/FileSystemRequestBuilders.h"

#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Metadata/FileSystemPrefetcherConfig.h"
#include "Metadata/FileSystemProcNames.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemRequestBuildersTestLocal {
namespace {

using Request = FetchRequest<TupleRange>;

// The fields a builder writes: kind, procedure name and arguments (the range stays empty).
::testing::AssertionResult SameRequest(const Request& actual, const Request& expected)
{
    // Argument tuples are equal when Compare gives 0. On a mismatch the result carries both
    // requests, so a failing table case shows what was built.
    if (actual.kind == expected.kind && actual.procName == expected.procName &&
        actual.procArgs.Compare(expected.procArgs) == 0)
    {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "kind " << int(actual.kind) << " " << actual.procName << actual.procArgs
           << ", expected kind " << int(expected.kind) << " " << expected.procName
           << expected.procArgs;
}

// Passed to the builders as the snapshot and expected back unchanged as the first procedure
// argument.
constexpr std::uint32_t Live = 0xFFFFFFFF;

// Runs each test under filespace version 11, both for the process-wide setting and for the
// helpers. The setting matters on its own, because the parent builder's layout flag depends on it.
class FileSystemRequestBuildersTest : public ::testing::Test
{
protected:
    static Request Procedure(const char* name, Tuple args)
    {
        Request request;
        request.kind = Request::RunProcedure;
        request.procName = name;
        request.procArgs = std::move(args);
        return request;
    }

    static TupleRange Listing(const FileId& directory)
    {
        return NodeKvHelper::FwdBase::MakeDirEntriesRange(directory);
    }

    ScopedFilespaceVersion filespace{FilespaceVersion::V11};
    std::shared_ptr<const NodeKvHelper> helpers{NodeKvHelper::Create(FilespaceVersion::V11)};
    // The two ids share their node part and differ only in the second number, so they are distinct
    // entries.
    const FileId a{NodeId(3u), 1};
    const FileId b{NodeId(3u), 2};
};

TEST_F(FileSystemRequestBuildersTest, DirectoryListingsBecomeOneRecursiveRequest)
{
    // Default limits appear in the expected arguments as 1000 records, then 100 directories.
    const RequestBuilder builder =
        FileSystemRequestBuilders::GetDirsRequestBuilder(helpers, FileSystemRequestLimits{});
    // One listing passes its id bare; several use the plural procedure with a nested tuple of ids.
    // That tuple keeps the order and the duplicates of the batch, so b, a, b stays b, a, b. A
    // single range of another kind makes the whole batch unhandled, even beside a valid listing.
    const struct
    {
        const char* name;
        std::vector<TupleRange> ranges;
        Request expected;
    } cases[] = {
        {"one",
         {Listing(a)},
         Procedure(FileSystemProcNames::GetDirRecursive,
                   MakeTuple(Live, a, std::uint32_t{1000}, std::uint32_t{100}))},
        {"two",
         {Listing(a), Listing(b)},
         Procedure(FileSystemProcNames::GetDirsRecursive,
                   MakeTuple(Live, MakeTuple(a, b), std::uint32_t{1000}, std::uint32_t{100}))},
        {"repeated",
         {Listing(b), Listing(a), Listing(b)},
         Procedure(FileSystemProcNames::GetDirsRecursive,
                   MakeTuple(Live, MakeTuple(b, a, b), std::uint32_t{1000}, std::uint32_t{100}))},
        {"none", {}, Request()},
        {"mixed", {Listing(a), NodeKvHelper::BwdBase::MakeBwdRange(b)}, Request()},
        {"node records", {helpers->GetRangeHelper().MakeNodeRecordsRange(a)}, Request()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(SameRequest(builder(c.ranges, Live), c.expected));
    }

    // The limits and the snapshot travel as given.
    const Request limited = FileSystemRequestBuilders::GetDirsRequestBuilder(
        helpers, FileSystemRequestLimits{7, 9})({Listing(a)}, 4);
    // The limits are declared with directories first but sent with records first: {7, 9} becomes
    // the arguments 9, 7. Distinct numbers make a swap visible.
    EXPECT_TRUE(SameRequest(
        limited, Procedure(FileSystemProcNames::GetDirRecursive,
                           MakeTuple(std::uint32_t{4}, a, std::uint32_t{9}, std::uint32_t{7}))));
}

TEST_F(FileSystemRequestBuildersTest, ParentRequestsNeedOneRangeOfOneNode)
{
    const RequestBuilder builder = FileSystemRequestBuilders::GetParentRequestBuilder(helpers);
    const TupleRange bwd = NodeKvHelper::BwdBase::MakeBwdRange(a);
    const Request parent =
        Procedure(FileSystemProcNames::GetParentDir, MakeTuple(Live, a, std::uint8_t{1}));
    // A backward range and a full node range both identify one node and give the same request. The
    // count is checked as well: even the same range given twice is not handled.
    const struct
    {
        const char* name;
        std::vector<TupleRange> ranges;
        Request expected;
    } cases[] = {
        {"backward records", {bwd}, parent},
        {"node records", {helpers->GetRangeHelper().MakeNodeRecordsRange(a)}, parent},
        {"listing", {Listing(a)}, Request()},
        {"two ranges", {bwd, bwd}, Request()},
        {"none", {}, Request()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(SameRequest(builder(c.ranges, Live), c.expected));
    }

    // The layout flag follows the filespace version.
    ScopedFilespaceVersion older(FilespaceVersion::V4);
    // The same builder, created under version 11, now sends 0 instead of 1, so the version is
    // looked up when the builder is called and not stored when it is created.
    EXPECT_TRUE(SameRequest(builder({bwd}, Live), Procedure(FileSystemProcNames::GetParentDir,
                                                            MakeTuple(Live, a, std::uint8_t{0}))));
}

TEST_F(FileSystemRequestBuildersTest, AParentRangeOverTwoNodesIsLoggedAndNotRequested)
{
    LogCapture capture;
    // Runs from the start of a's backward records to the end of b's: a single range, so it passes
    // the count check, yet it covers two nodes and no single id could stand for it.
    const TupleRange twoNodes(NodeKvHelper::BwdBase::MakeBwdRange(a).begin,
                              NodeKvHelper::BwdBase::MakeBwdRange(b).end);
    EXPECT_TRUE(SameRequest(
        FileSystemRequestBuilders::GetParentRequestBuilder(helpers)({twoNodes}, Live), Request()));
    EXPECT_TRUE(capture.Contains(
        LogLevel::Error,
        "GetParentDir stored procedure does not support ranges for multiple FS entries"));
}

TEST_F(FileSystemRequestBuildersTest, TheDirectoryBuilderComesFirst)
{
    const std::vector<RequestBuilder> builders =
        FileSystemRequestBuilders::GetRequestBuilders(helpers, FileSystemRequestLimits{});
    // Stops the test on a wrong count, since the indexing below would otherwise read past the end
    // of the vector.
    ASSERT_EQ(builders.size(), 2u);
    EXPECT_EQ(builders[0]({Listing(a)}, Live).procName, FileSystemProcNames::GetDirRecursive);
    EXPECT_EQ(builders[1]({NodeKvHelper::BwdBase::MakeBwdRange(a)}, Live).procName,
              FileSystemProcNames::GetParentDir);
}

} // namespace
} // namespace FileSystemRequestBuildersTestLocal
