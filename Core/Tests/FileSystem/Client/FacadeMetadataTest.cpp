#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Profile/EventTracerManager.h"
#include "FileSystem/Auth/ShareAccess.h"
#include "FileSystem/Client/FacadeFixture.h"

#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <vector>

namespace FacadeMetadataTestLocal {

using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::EndsWith;
using FacadeFixtureSupport::PlainMessage;
using FacadeFixtureSupport::precomposedE;
using FacadeFixtureSupport::Refusal;
using FacadeFixtureSupport::TakeFacadeEvents;
using Args = std::vector<std::vector<std::string>>;

class FacadeMetadataTest : public FacadeFixture
{
protected:
    // The fake's access data: the entries it names lie in the audit directory.
    void AuditDirHolds(std::vector<FileId> inside)
    {
        fake->SetAnswer("GetAccessData", [inside](const std::vector<std::string>& args) {
            ShareAccess::Access access;
            access.inAuditDir = false;
            for (const FileId& id : inside)
            {
                if (id.ToString() == args.at(0))
                {
                    access.inAuditDir = true;
                }
            }
            return std::any(access);
        });
    }
};

} // namespace FacadeMetadataTestLocal

using FacadeMetadataTestLocal::FacadeMetadataTest;

// Values pass unchanged to the actor with the prepared path; the trace holds the caller's path,
// the user id before the group id, the mode and the time.
TEST_F(FacadeMetadataTest, ValuesPassUnchangedWithThePreparedPath)
{
    using namespace FacadeMetadataTestLocal;
    FileSystemAspects& aspects = Build(false, true);
    aspects.OnRootPointChanged("/team");
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("fs");
    TakeFacadeEvents();
    aspects.SetUnixOwner(precomposedE, UnixPermissions::Owner{1001, 20});
    aspects.SetUnixMode(precomposedE, 0x8000'01ed);
    aspects.SetUpdateTime(precomposedE, 1'800'000'000'000'000'000ull);
    aspects.SetUpdateTimeById(FileContext(FileId(), FileId(1, 4), 3), 5);
    aspects.SetUnixModeById(FileId(1, 4), 0777);
    const std::vector<std::string> traces = TakeFacadeEvents();
    EventTracerManager::Disable();

    const std::string prepared = "/team/" + decomposedE;
    EXPECT_EQ(ArgsOf("SetUnixOwner"), (Args{{prepared, "1001", "20"}}));
    EXPECT_EQ(ArgsOf("SetUnixMode"), (Args{{prepared, std::to_string(0x8000'01ed)}}));
    EXPECT_EQ(ArgsOf("SetUpdateTime"), (Args{{prepared, "1800000000000000000"}}));
    EXPECT_EQ(ArgsOf("SetUpdateTimeById"), (Args{{"1:4", "5"}}));
    EXPECT_EQ(ArgsOf("SetUnixModeById"), (Args{{"1:4", "511"}}));
    ASSERT_EQ(traces.size(), 10u);
    EXPECT_TRUE(EndsWith(traces[0], "\"SetUnixOwner\", \"" + precomposedE + "\", 1001, 20)"))
        << traces[0];
    EXPECT_TRUE(
        EndsWith(traces[4], "\"SetUpdateTime\", \"" + precomposedE + "\", 1800000000000000000)"))
        << traces[4];
    EXPECT_TRUE(EndsWith(traces[6], "\"SetUpdateTimeById\", (1:4, 3), 5)")) << traces[6];
    EXPECT_TRUE(EndsWith(traces[8], "\"SetUnixModeById\", 1:4, 511)")) << traces[8];
    EXPECT_EQ(Stats().totalOther, 5u);
}

// Nothing changes the metadata of the audit directory, for an administrator neither; a refusal
// is neither counted nor logged as a failed operation.
TEST_F(FacadeMetadataTest, AuditDirectoryMetadataIsRefusedForEveryone)
{
    using namespace FacadeMetadataTestLocal;
    FileSystemAspects& aspects = Build(true);
    AuditDirHolds({FileId(1, 50), FileId::AuditDir()});
    const std::vector<std::pair<const char*, std::function<void()>>> calls{
        {"mode", [&] { aspects.SetUnixMode(".zelto_audit/a.log", 0666); }},
        {"owner",
         [&] {
             aspects.SetUnixOwner("/.ZELTO_AUDIT", UnixPermissions::Owner{0, 0});
         }},
        {"time", [&] { aspects.SetUpdateTime(".zelto_audit/a.log", 1); }},
    };
    LogCapture capture("", LogLevel::Trace);
    for (const auto& [what, call] : calls)
    {
        EXPECT_EQ(Refusal(call), "Authorization exception.") << what;
    }
    EXPECT_TRUE(fake->Calls().empty());
    // By id: the actor is asked where the entry lies, and only that.
    for (const FileId& id : {FileId(1, 50), FileId::AuditDir()})
    {
        EXPECT_EQ(Refusal([&] { aspects.SetUnixModeById(id, 0666); }), "Authorization exception.");
        EXPECT_EQ(Refusal([&] { aspects.SetUpdateTimeById(FileContext(id, id, -1), 1); }),
                  "Authorization exception.");
    }
    EXPECT_EQ(fake->Ops(), std::vector<std::string>(4, "GetAccessData"));
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find("*** "), std::string::npos) << record.text;
    }
    const FileSystemPerformance stats = Stats();
    EXPECT_EQ(stats.totalOps + stats.totalOpFailures + stats.outstandingOps, 0u);

    // Elsewhere the by-id forms cost two actor calls: where the entry lies, then the change.
    fake->ClearCalls();
    aspects.SetUnixModeById(FileId(1, 51), 0600);
    aspects.SetUpdateTimeById(FileContext(FileId(), FileId(1, 51), -1), 9);
    EXPECT_EQ(fake->Ops(), (std::vector<std::string>{"GetAccessData", "SetUnixModeById",
                                                     "GetAccessData", "SetUpdateTimeById"}));
    EXPECT_EQ(Stats().totalOther, 2u);
}

// A failure of the where-does-it-lie question reaches the caller before the change starts,
// uncounted.
TEST_F(FacadeMetadataTest, FailedAccessQuestionStopsTheByIdChange)
{
    using namespace FacadeMetadataTestLocal;
    FileSystemAspects& aspects = Build(false);
    fake->SetError("GetAccessData", InvalidPathException("no such entry"));
    EXPECT_THROW(aspects.SetUnixModeById(FileId(1, 2), 0600), InvalidPathException);
    EXPECT_EQ(fake->Ops(), (std::vector<std::string>{"GetAccessData"}));
    EXPECT_EQ(Stats().totalOps + Stats().totalOpFailures, 0u);
}
