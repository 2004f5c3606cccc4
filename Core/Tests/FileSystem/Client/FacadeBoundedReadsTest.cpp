// The facade's entry reads over a "FileSystem" actor that answers late: inside a
// BoundedFacadeReads scope each fails with the time-out error once the answer limit has passed,
// outside one it waits for the answer (the Python layer's calls), and the reads of a OneForAll
// scope share one deadline.

#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/BoundedFacadeReads.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace FacadeBoundedReadsTestLocal {
namespace {

using FacadeFixtureSupport::Thrown;
using namespace std::chrono_literals;

class FacadeBoundedReadsTest : public FacadeFixture
{
protected:
    std::size_t CallsOf(const std::string& op) const { return ArgsOf(op).size(); }
};

struct Read
{
    const char* op;
    std::function<void(FileSystemAspects&)> call;
};

const std::vector<Read>& EntryReads()
{
    static const std::vector<Read> reads = {
        {"GetEntry", [](FileSystemAspects& a) { a.GetEntry("a", GetFlags::Type{0}); }},
        {"GetEntryById",
         [](FileSystemAspects& a) {
             FileContext context;
             context.fileId = FileId(7, 3);
             context.linkId = FileId(7, 3);
             a.GetEntryById(context);
         }},
        {"GetEntryPath", [](FileSystemAspects& a) { a.GetEntryPath(FileId(7, 3), 0); }},
        {"GetEntryWithParentIdHint",
         [](FileSystemAspects& a) {
             GetEntryHintParams params;
             params.parentId = FileId(7, 1);
             params.entryId = FileId(7, 3);
             params.entryName = "a";
             a.GetEntryWithParentIdHint(params);
         }},
        {"GetDirectLink", [](FileSystemAspects& a) { a.GetDirectLink("a", 1); }},
    };
    return reads;
}

} // namespace

TEST_F(FacadeBoundedReadsTest, EachEntryReadIsBoundedInsideAScopeOnly)
{
    BuildWithAnswerLimit(50ms);
    for (const Read& read : EntryReads())
    {
        SCOPED_TRACE(read.op);
        fake->SetDelay(read.op, 200ms);
        {
            const BoundedFacadeReads bounded;
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(Thrown<TimeoutException>([&] { read.call(*facade); }),
                      "The actor \"FileSystem\" did not answer within 50 ms");
            EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
        }
        // Without a scope the same read waits as long as the actor takes.
        EXPECT_EQ(Thrown<TimeoutException>([&] { read.call(*facade); }), "no exception");
        fake->ClearAction(read.op);
    }
}

// Each path read answers in 150 ms, within the 400 ms limit: the first two of a OneForAll scope
// answer, the third fails when the scope's one limit is spent, and the fourth fails without
// asking the actor. A scope of its own made later, nested or not, starts a deadline afresh.
TEST_F(FacadeBoundedReadsTest, TheReadsOfAOneForAllScopeShareOneDeadline)
{
    BuildWithAnswerLimit(400ms);
    fake->SetDelay("GetEntryPath", 150ms);
    const auto readPath = [this] {
        return Thrown<TimeoutException>([this] { facade->GetEntryPath(FileId(7, 3), 0); });
    };
    const std::string late = "The actor \"FileSystem\" did not answer within 400 ms";
    {
        const BoundedFacadeReads listing(BoundedFacadeReads::Deadline::OneForAll);
        EXPECT_EQ(readPath(), "no exception");
        {
            // An inner scope of the default kind keeps the outer one's deadline.
            const BoundedFacadeReads inner;
            EXPECT_EQ(readPath(), "no exception");
            EXPECT_EQ(readPath(), late);
        }
        EXPECT_EQ(readPath(), late);
    }
    // Once the third read's late answer, which nobody waits for any more, is out of the actor's
    // way: the fourth never reached it.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(CallsOf("GetEntryPath"), 3u);
    {
        const BoundedFacadeReads each;
        const BoundedFacadeReads listing(BoundedFacadeReads::Deadline::OneForAll);
        EXPECT_EQ(readPath(), "no exception");
        EXPECT_EQ(readPath(), "no exception");
    }
    {
        // Outside the OneForAll scope each read has the whole limit again.
        const BoundedFacadeReads each;
        for (int read = 0; read < 3; ++read)
        {
            EXPECT_EQ(readPath(), "no exception");
        }
    }
}

} // namespace FacadeBoundedReadsTestLocal
