/*
 * Drives the facade's attribute operations against a recording fake in place of the actor, and
 * checks what reaches it, what is audited, what is counted and what is traced. A test builds a
 * facade, sets the fake's results or errors where the answer matters, makes its calls and then
 * reads the records back. The records pile up during a test, so they are cleared or drained before
 * a check that depends on a fresh start. The last test runs a whole table of calls on a stopped
 * facade, going beyond attributes.
 */
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MemRange.h"
#include "Common/Buffers/MutableBuffer.h"
#include "Common/Profile/EventTracerManager.h"
#include "Common/Tuple/Tuple.h"
#include "FileSystem/Client/FacadeFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace FacadeAttributesTestLocal {

using FacadeFixtureSupport::decomposedE;
using FacadeFixtureSupport::EndsWith;
using FacadeFixtureSupport::PlainMessage;
using FacadeFixtureSupport::precomposedE;
using FacadeFixtureSupport::Refusal;
using FacadeFixtureSupport::TakeFacadeEvents;
using Args = std::vector<std::vector<std::string>>;
using Type = AuditOperation::Type;

// Sets the name alone; the flags and the visibility keep their defaults, and a test that needs
// them changes the returned copy.
SetAttrParams Named(const std::string& name)
{
    SetAttrParams params;
    params.name = name;
    return params;
}

// GoogleTest constructs a new fixture for each test, so the auditor is chosen before the test body
// calls Build.
class FacadeAttributesTest : public FacadeFixture
{
protected:
    FacadeAttributesTest() { UseAuditor(); }
};

} // namespace FacadeAttributesTestLocal

using FacadeAttributesTestLocal::FacadeAttributesTest;

// Changes of the user's attributes are audited with the prepared path, the system's own ("$")
// are not; a removal that found nothing is audited too; a refused change posts nothing.
TEST_F(FacadeAttributesTest, ChangesOfUserAttributesAreAudited)
{
    using namespace FacadeAttributesTestLocal;
    FileSystemAspects& aspects = Build(false, true);
    aspects.OnRootPointChanged("/team");
    // The caller passes only a path, so the file id in the expected events, 1:3, can only come
    // from these answers. The false in the removal's outcome stands for an attribute that was not
    // found.
    fake->SetResult("SetAttribute", SetAttrResult{FileId(1, 3), false});
    fake->SetResult("RemoveAttribute", RemoveAttrOutcome{FileId(1, 3), false});
    const std::string value = "blue";
    // The path goes in precomposed and relative; it must come out decomposed and below the root
    // point.
    const std::string prepared = "/team/" + decomposedE;
    // Only the first character decides: "a$" is the user's.
    for (const std::string name : {"user.colour", "$zr.g", "", "$", "a$"})
    {
        // "$zr.g" and "$" begin with "$" and give no event. The other three names give a set and a
        // delete each, which makes the six expected events. The empty name has no first character
        // at all and counts as the user's.
        aspects.SetAttribute(precomposedE, Named(name), MemRange(value.data(), value.size()));
        aspects.RemoveAttribute(precomposedE, name);
    }
    // Set only after the loop, so the ten calls above succeed and just the next two fail.
    fake->SetError("SetAttribute",
                   InvalidStateException("Can not replace a non-existent attribute."));
    fake->SetError("RemoveAttribute", FileReadOnlyException());
    EXPECT_THROW(aspects.SetAttribute("a", Named("x"), MemRange()), InvalidStateException);
    EXPECT_THROW(aspects.RemoveAttribute("a", "x"), FileReadOnlyException);

    const std::vector<AuditFsEvent> events = AuditEvents();
    const std::vector<AuditOperation> expected{
        AuditOperation(Type::ExtendedAttributeSet, FileId(1, 3), prepared, {}),
        AuditOperation(Type::ExtendedAttributeDelete, FileId(1, 3), prepared, {}),
        AuditOperation(Type::ExtendedAttributeSet, FileId(1, 3), prepared, {}),
        AuditOperation(Type::ExtendedAttributeDelete, FileId(1, 3), prepared, {}),
        AuditOperation(Type::ExtendedAttributeSet, FileId(1, 3), prepared, {}),
        AuditOperation(Type::ExtendedAttributeDelete, FileId(1, 3), prepared, {})};
    // The loop below indexes events by the expected size, so a shorter list has to end the test
    // here.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(events[i].operation, expected[i]) << i;
    }
    // The value crossed as a view of the caller's bytes.
    EXPECT_EQ(fake->WrittenData()[0].data, value.data());
    // The last argument is the size of the value, 4 for "blue".
    EXPECT_EQ(ArgsOf("SetAttribute")[0], (std::vector<std::string>{prepared, "user.colour", "4"}));
    // Index 1 is the removal for the second name: it reaches the actor although it is not audited.
    EXPECT_EQ(ArgsOf("RemoveAttribute")[1], (std::vector<std::string>{prepared, "$zr.g"}));
    const FileSystemPerformance stats = Stats();
    // Five names with two calls each make 10. The two refused calls are counted only as failures,
    // and they too must leave no operation outstanding.
    EXPECT_EQ(stats.totalOther, 10u);
    EXPECT_EQ(stats.totalOtherFailures, 2u);
    EXPECT_EQ(stats.outstandingOps, 0u);
}

// Reading: the caller's buffer itself goes to the actor, which empties it for a missing
// attribute; the entry traces hold the caller's path and the name (and for a change the flags
// and visibility).
TEST_F(FacadeAttributesTest, ReadsLandInTheCallersBuffer)
{
    using namespace FacadeAttributesTestLocal;
    FileSystemAspects& aspects = Build();
    aspects.OnRootPointChanged("/team");
    // Starts with old bytes, so a size of 0 afterwards shows that the buffer was emptied and not
    // just left alone.
    MutableBuffer buffer(MemRange(std::string("stale value")));
    GetAttrParams params;
    params.name = "user.missing";
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("fs");
    // The result is dropped on purpose: this drains earlier events so that index 0 below is the
    // entry of GetAttribute.
    TakeFacadeEvents();
    const GetAttrOutcome outcome = aspects.GetAttribute("a", params, &buffer);
    SetAttrParams set = Named("user.tag");
    set.setFlags = SetAttrParams::CreateOnly;
    set.visibility = 1;
    aspects.SetAttribute("a", set, MemRange());
    aspects.ListAttributesById(FileContext(FileId(), FileId(1, 8), 2));
    aspects.RemoveAttribute("a", "user.tag");
    const std::vector<std::string> traces = TakeFacadeEvents();
    // Tracing is switched through static calls and so outlives this test object. Switching it off
    // before the checks keeps a failed ASSERT from leaving it on for later tests.
    EventTracerManager::Disable();

    EXPECT_FALSE(outcome.found);
    EXPECT_EQ(buffer.GetSize(), 0u);
    // Compares addresses, so a copy made on the way would fail even with the same content.
    EXPECT_EQ(fake->ReadBuffers(), (std::vector<const void*>{&buffer}));
    EXPECT_EQ(ArgsOf("GetAttribute"), (Args{{"/team/a", "user.missing"}}));
    // Four calls with an entry and an exit event each make eight, so the entries lie at the even
    // indices. They show "a" as the caller wrote it, while the actor received "/team/a".
    ASSERT_EQ(traces.size(), 8u);
    EXPECT_TRUE(EndsWith(traces[0], "\"GetAttribute\", \"a\", \"user.missing\")")) << traces[0];
    // The two trailing numbers are the flags (CreateOnly) and the visibility set above.
    EXPECT_TRUE(EndsWith(traces[2], "\"SetAttribute\", \"a\", \"user.tag\", 1, 1)")) << traces[2];
    EXPECT_TRUE(EndsWith(traces[4], "\"ListAttributesById\", (1:8, 2))")) << traces[4];
    EXPECT_TRUE(EndsWith(traces[6], "\"RemoveAttribute\", \"a\", \"user.tag\")")) << traces[6];

    // Without clearing, the earlier calls would hide whether the null buffer is refused before the
    // actor is asked.
    fake->ClearCalls();
    EXPECT_THROW(aspects.GetAttribute("a", params, nullptr), InvalidArgumentException);
    EXPECT_TRUE(fake->Calls().empty());
}

// In the audit directory an administrator may list and read attributes, nobody may change them;
// other users may do neither; by context nothing is refused.
TEST_F(FacadeAttributesTest, AuditDirectoryRulesOfAttributes)
{
    using namespace FacadeAttributesTestLocal;
    const std::string log = ".zelto_audit/2026.log";
    MutableBuffer buffer;
    struct Case
    {
        const char* what;
        std::function<void(FileSystemAspects&)> call;
        bool refusedForAdmin;
        bool refusedForUser;
    };
    const std::vector<Case> cases{
        {"list", [&](FileSystemAspects& a) { a.ListAttributes(log); }, false, true},
        {"get", [&](FileSystemAspects& a) { a.GetAttribute(log, GetAttrParams(), &buffer); }, false,
         true},
        {"set", [&](FileSystemAspects& a) { a.SetAttribute(log, Named("x"), MemRange()); }, true,
         true},
        {"validate removal", [&](FileSystemAspects& a) { a.ValidateRemoveAttribute(log); }, true,
         true},
        {"remove", [&](FileSystemAspects& a) { a.RemoveAttribute(log, "x"); }, true, true},
        {"list by context",
         [&](FileSystemAspects& a) {
             // Even the audit directory's own id passes here, and for the ordinary user too: the
             // refusals in this table all concern calls by path.
             a.ListAttributesById(FileContext(FileId(), FileId::AuditDir(), -1));
         },
         false, false},
    };
    for (const bool isAdmin : {true, false})
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.what) + (isAdmin ? ", administrator" : ", user"));
            // A new facade for each case, so the counts of 0 or 1 below belong to this one call.
            FileSystemAspects& aspects = Build(isAdmin);
            const bool refused = isAdmin ? c.refusedForAdmin : c.refusedForUser;
            // Refusal returns the error's message, or "passed" when nothing was thrown, so both
            // outcomes fit one comparison.
            EXPECT_EQ(Refusal([&] { c.call(aspects); }),
                      refused ? "Authorization exception." : "passed");
            EXPECT_EQ(fake->Calls().size(), refused ? 0u : 1u);
            // A refused call is counted neither as done nor as failed. The sum is used because it
            // is 1 for a call that went through, whichever way it ended.
            EXPECT_EQ(Stats().totalOther + Stats().totalOtherFailures, refused ? 0u : 1u);
            if (refused)
            {
                EXPECT_TRUE(AuditEvents().empty());
            }
            // The recorded events outlive the facade of one case; leftovers would break the
            // emptiness check of a later refused case.
            auditor->events.clear();
        }
    }
}

// A stopped facade turns every attribute, metadata, query and synchronisation operation away,
// before the actor and the by-id audit question; their entry and exit events are still traced.
TEST_F(FacadeAttributesTest, StoppedFacadeTurnsAttributeOperationsAway)
{
    using namespace FacadeAttributesTestLocal;
    FileSystemAspects& aspects = Build(true);
    MutableBuffer buffer;
    const FileContext context(FileId(), FileId(1, 4), -1);
    aspects.Stop();
    // Each name must match the operation name in the trace, since the last loop searches for it.
    // The lambdas capture by reference and run only in the loop below, after Stop and with tracing
    // on.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"ListAttributes", [&] { aspects.ListAttributes("a"); }},
        {"ListAttributesById", [&] { aspects.ListAttributesById(context); }},
        {"GetAttribute", [&] { aspects.GetAttribute("a", GetAttrParams(), &buffer); }},
        {"SetAttribute", [&] { aspects.SetAttribute("a", Named("x"), MemRange()); }},
        {"ValidateRemoveAttribute", [&] { aspects.ValidateRemoveAttribute("a"); }},
        {"RemoveAttribute", [&] { aspects.RemoveAttribute("a", "x"); }},
        {"GetSize", [&] { aspects.GetSize(); }},
        {"GetLimits", [&] { aspects.GetLimits(); }},
        {"GetParams", [&] { aspects.GetParams(); }},
        {"GetStatistics", [&] { aspects.GetStatistics(); }},
        {"SyncAll", [&] { aspects.SyncAll(); }},
        {"Sync", [&] { aspects.Sync({FileId(1, 5)}); }},
        {"SyncFolder", [&] { aspects.SyncFolder(FileId(1, 5), FileSystem::SyncDirection::Pull); }},
        {"SuspendSync", [&] { aspects.SuspendSync(); }},
        {"ResumeSync", [&] { aspects.ResumeSync(); }},
        {"GetRemoteUploadState", [&] { aspects.GetRemoteUploadState("a"); }},
        {"SetUpdateTime", [&] { aspects.SetUpdateTime("a", 1); }},
        {"SetUpdateTimeById", [&] { aspects.SetUpdateTimeById(context, 1); }},
        {"SetUnixOwner",
         [&] {
             aspects.SetUnixOwner("a", UnixPermissions::Owner{1, 2});
         }},
        {"SetUnixMode", [&] { aspects.SetUnixMode("a", 0600); }},
        {"SetUnixModeById", [&] { aspects.SetUnixModeById(FileId(1, 1), 0); }},
        {"CreateLink", [&] { aspects.CreateLink("t", "l"); }},
        {"Move", [&] { aspects.Move("a", "b", false); }},
        {"ReadDirPartial", [&] { aspects.ReadDirPartial("d", Tuple(), 1); }},
    };
    EventTracerManager::Enable();
    EventTracerManager::StartTracer("fs");
    TakeFacadeEvents();
    for (const auto& [op, call] : calls)
    {
        EXPECT_THROW(call(), InvalidStateException) << op;
    }
    const std::vector<std::string> traces = TakeFacadeEvents();
    EventTracerManager::Disable();
    EXPECT_TRUE(fake->Calls().empty());
    // Every call has thrown by now; a count above 0 would mean that a turned-away call was still
    // held as running.
    EXPECT_EQ(aspects.GetCallsInFlight(), 0u);
    // Calls run one after another in table order, so call i owns events 2 * i (entry) and 2 * i +
    // 1 (exit): 24 calls give 48 events.
    ASSERT_EQ(traces.size(), 2 * calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        // The quotes on both sides make the match exact, so "Sync" is not satisfied by an entry of
        // "SyncAll".
        EXPECT_NE(traces[2 * i].find(", \"" + calls[i].first + "\""), std::string::npos)
            << traces[2 * i];
        EXPECT_NE(traces[2 * i + 1].find(calls[i].first + " exited"), std::string::npos)
            << traces[2 * i + 1];
    }
}
