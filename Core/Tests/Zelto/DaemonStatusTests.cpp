/*
 * Checks what a daemon tells about its link: the state, the error code with its message, and the
 * sizes of the filespace. The first tests set the status by hand or run small procedures through
 * RunLinkProcedure, with no filespace involved. The later ones activate or link an in-memory
 * filespace and compare the reported values before and after it goes. The last two keep reader
 * threads querying while links come and go, so they depend on the readers starting before the
 * unlink or stop and ending only after it.
 */
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "FileSystem/Auth/V6/InvalidFilespaceKeyException.h"
#include "MetaStore/Common/UnresolvableConflictException.h"
#include "Zelto/DaemonTestWorld.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace DaemonStatusTestsLocal {

// One failure and the code it must lead to. The thrower is a std::function so that project
// exceptions and a plain std::runtime_error fit in the same table.
struct FailureRow
{
    std::function<void()> thrower;
    LinkErrorCode code;
};

// E must be constructible from a text. Every row throws the same text, so a differing code can
// come only from the exception's type.
template <typename E>
FailureRow Row(LinkErrorCode code)
{
    // Nothing is thrown while the table is built, only when RunLinkProcedure calls the lambda.
    return {[] { THROW_EXCEPTION(E("it broke")); }, code};
}

// These parameters alone don't make the filespace an in-memory one; the tests that use them also
// set the key "memfs". The status race test compares the reported name with the one given here.
LinkToFileSystemParams MemoryLink()
{
    LinkToFileSystemParams params;
    params.fileSystemName = "Memory.zelto";
    params.noMount = true;
    return params;
}

} // namespace DaemonStatusTestsLocal

using namespace DaemonStatusTestsLocal;

TEST(DaemonLinkStatusTest, NamesAndDetails)
{
    EXPECT_EQ(LinkStateName(LinkState::Linking), "Linking");
    EXPECT_EQ(LinkStateName(LinkState::Linked), "Linked");
    EXPECT_EQ(LinkStateName(LinkState::Unlinking), "Unlinking");
    EXPECT_EQ(LinkStateName(LinkState::Unlinked), "Unlinked");
    // 7 lies outside the four named states, so this reaches the fallback name.
    EXPECT_EQ(LinkStateName(static_cast<LinkState>(7)), "<unknown>");
    // The details are the code's number, a colon and the message: Timeout is 8, which gives
    // "8:slow". With an empty message the whole text is empty, even though a code is set.
    EXPECT_EQ(LinkStatusDetails({LinkState::Unlinked, LinkErrorCode::Timeout, "slow"}), "8:slow");
    EXPECT_EQ(LinkStatusDetails({LinkState::Unlinked, LinkErrorCode::Timeout, ""}), "");
}

TEST(DaemonLinkStatusTest, FailureTypeGivesTheCodeAndWipesThePassword)
{
    DaemonTestWorld world("zt-daemon-codes");
    TestDaemon& daemon = world.Make();
    // Several types may share a code: three of them give DataCorrupted. Types without a code of
    // their own, standard ones included, end as Failure.
    const std::vector<FailureRow> rows = {
        Row<TimeoutException>(LinkErrorCode::Timeout),
        Row<DataCorruptedException>(LinkErrorCode::DataCorrupted),
        Row<MetadataCorruptedException>(LinkErrorCode::DataCorrupted),
        Row<ReportEpochException>(LinkErrorCode::DataCorrupted),
        Row<StaleMetadataException>(LinkErrorCode::StaleMetadata),
        Row<CacheLocationUnreachableException>(LinkErrorCode::CacheLocationUnreachable),
        Row<CacheDirMissingException>(LinkErrorCode::CacheDirMissing),
        Row<Auth::V6::InvalidFilespaceKeyException>(LinkErrorCode::InvalidFilespaceKey),
        Row<UnresolvableConflictException>(LinkErrorCode::UnresolvableConflict),
        Row<NoFilespacePermissionsException>(LinkErrorCode::NoFilespacePermissions),
        Row<InvalidArgumentException>(LinkErrorCode::Failure),
        {[] { throw std::runtime_error("it broke"); }, LinkErrorCode::Failure},
    };
    for (size_t row = 0; row < rows.size(); ++row)
    {
        SCOPED_TRACE(row);
        // The final status applies to success only. Asking for Linked as well as Unlinked shows
        // that a failure ends in Unlinked either way.
        for (const LinkState finalState : {LinkState::Linked, LinkState::Unlinked})
        {
            // Password and status are set anew in each pass, since the pass before wiped the one
            // and replaced the other. Otherwise the checks below could hold without the procedure
            // having done anything.
            daemon.SetLinkPassword("secret");
            daemon.SetLinkStatus({LinkState::Linking, LinkErrorCode::None, "busy"});
            try
            {
                daemon.RunLinkProcedure(rows[row].thrower,
                                        {finalState, LinkErrorCode::None, std::string()});
                ADD_FAILURE() << "the failure did not reach the caller";
            }
            catch (const std::exception& error)
            {
                // The very same failure, with its throw site.
                EXPECT_NE(std::string(error.what()).find("it broke"), std::string::npos);
            }
            const LinkStatus status = daemon.GetLinkStatus();
            EXPECT_EQ(status.state, LinkState::Unlinked);
            EXPECT_EQ(status.code, rows[row].code);
            // The stored message is the bare text, compared exactly, while what() may carry the
            // throw site and is only searched for it.
            EXPECT_EQ(status.message, "it broke");
            EXPECT_EQ(LinkStatusDetails(status),
                      std::to_string(static_cast<int>(rows[row].code)) + ":it broke");
            EXPECT_FALSE(daemon.HasLinkPassword());
        }
    }

    // Success stores the final status; a non-final one keeps the password.
    daemon.SetLinkPassword("secret");
    daemon.RunLinkProcedure([] {}, {LinkState::Unlinking, LinkErrorCode::None, "step"});
    EXPECT_EQ(daemon.GetLinkStatus().message, "step");
    EXPECT_TRUE(daemon.HasLinkPassword());

    // What is not a standard error passes untouched.
    daemon.SetLinkStatus({LinkState::Linking, LinkErrorCode::None, "busy"});
    // An int is not a std::exception, so no code can be derived from it: the status stays at
    // Linking and the password, set before the previous run, is still there.
    EXPECT_THROW(
        daemon.RunLinkProcedure([] { throw 42; }, {LinkState::Linked, LinkErrorCode::None, ""}),
        int);
    EXPECT_EQ(daemon.GetLinkStatus().state, LinkState::Linking);
    EXPECT_TRUE(daemon.HasLinkPassword());
}

TEST(DaemonLinkStatusTest, UnlinkedDaemonReportsDefaultsAndZeroSizes)
{
    DaemonTestWorld world("zt-daemon-defaults");
    TestDaemon& daemon = world.Make();
    // A name that is merely configured must not show up as the linked filespace, so the status
    // below still has an empty one.
    world.keys->setString("fileSystemName", "configured");

    const DaemonStatus status = daemon.GetStatus();
    EXPECT_EQ(status.link.state, LinkState::Unlinked);
    EXPECT_EQ(LinkStatusDetails(status.link), "");
    EXPECT_EQ(status.mode.snapshotId, -1);
    EXPECT_EQ(status.fileSystem.filespaceName, "");
    EXPECT_EQ(status.daemonMode, "");
    EXPECT_EQ(status.rootPath, "");
    // Without a filespace the queries return default-constructed values instead of throwing.
    EXPECT_EQ(daemon.GetFsSize(), FsSize());
    EXPECT_EQ(daemon.GetFsLimits(), FsLimits());

    // Calls the stage callback directly, with no client behind it. Starting becomes Linking,
    // Stopping becomes Unlinking, and the text becomes the status message.
    daemon.OnClientStage(FileSystemClientBase::Stage::Starting, "Starting the data services...");
    EXPECT_EQ(daemon.GetLinkStatus().state, LinkState::Linking);
    EXPECT_EQ(daemon.GetLinkStatus().message, "Starting the data services...");
    daemon.OnClientStage(FileSystemClientBase::Stage::Stopping, "Stopping the data services...");
    EXPECT_EQ(daemon.GetLinkStatus().state, LinkState::Unlinking);
    EXPECT_EQ(daemon.GetLinkStatus().code, LinkErrorCode::None);
}

TEST(DaemonLinkStatusTest, LinkedDaemonReportsTheFilespace)
{
    DaemonTestWorld world("zt-daemon-linked");
    world.keys->setBool("ephemeral", true);
    TestDaemon& daemon = world.Make();
    daemon.Start();
    // Sets the status Linked itself, without going through LinkToFS.
    daemon.ActivateMemFilespace("alpha");

    const DaemonStatus status = daemon.GetStatus();
    EXPECT_EQ(status.link.state, LinkState::Linked);
    EXPECT_EQ(status.fileSystem.filespaceName, "alpha");
    // The in-memory filespace reports no user.
    EXPECT_EQ(status.user, "");
    EXPECT_EQ(status.identityProvider, "");
    EXPECT_TRUE(status.isAdmin);
    EXPECT_EQ(status.syncStatus, 100);
    EXPECT_EQ(status.daemonMode, "application");
    EXPECT_EQ(status.mountPoint, "");
    EXPECT_EQ(status.mode.snapshotId, -1);
    // Only the absence of an exception is checked here, not the figures.
    EXPECT_NO_THROW(daemon.GetFsSize());
    EXPECT_NO_THROW(daemon.GetFsLimits());

    daemon.Stop();
    // After the stop the query falls back to the default, as before any link.
    EXPECT_EQ(daemon.GetFsSize(), FsSize());
}

// Run under the address and thread sanitizers: the queries keep what they use alive while an
// unlink deactivates the filespace under them.
TEST(DaemonLinkStatusTest, SizeQueriesDuringUnlinkUseNothingFreed)
{
    DaemonTestWorld world("zt-daemon-size-race");
    world.keys->setBool("ephemeral", true);
    world.keys->setBool("memfs", true);
    TestDaemon& daemon = world.Make();
    daemon.Start();
    for (int round = 0; round < 3; ++round)
    {
        // Waiting for the link to finish lets the reader start on a linked filespace.
        daemon.LinkToFS(DaemonStatusTestsLocal::MemoryLink()).get();
        std::atomic<bool> done{false};
        std::thread reader([&] {
            while (!done)
            {
                try
                {
                    daemon.GetFsSize();
                    daemon.GetFsLimits();
                }
                catch (const std::exception&)
                {
                    // The actor may stop under the query; only the memory must stay sound.
                }
            }
        });
        // Gives the reader time to be in the middle of its queries when the unlink begins.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        daemon.UnlinkFromFS().get();
        // Set only after the unlink has finished, so the queries cover all of it. The join must
        // follow within the same round, because the reader holds a reference to this round's flag.
        done = true;
        reader.join();
        EXPECT_EQ(daemon.GetFsSize(), FsSize());
    }
    daemon.Stop();
}

// Run under the thread sanitizer: status readers on their own threads, one of them over the
// REST route, while link, unlink and stop run.
TEST(DaemonLinkStatusTest, StatusReadersRaceLinkUnlinkAndStop)
{
    DaemonTestWorld world("zt-daemon-status-race");
    world.keys->setBool("ephemeral", true);
    world.keys->setBool("memfs", true);
    TestDaemon& daemon = world.Make();
    daemon.Start();
    // Port and token are copied before any thread starts, so the REST reader never touches the
    // daemon's service pointer, which the stop may clear.
    const std::string endpoint = daemon.GetRestService()->GetEndpoints().at(0);
    const auto port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    const std::string token = std::string(daemon.GetRestService()->GetAccessToken());

    std::atomic<bool> done{false};
    std::atomic<int> restAnswers{0};
    std::thread statusReader([&] {
        while (!done)
        {
            const DaemonStatus status = daemon.GetStatus();
            // State and name must come from the same moment: a status that says Linked with an
            // empty or stale name fails here.
            if (status.link.state == LinkState::Linked)
            {
                EXPECT_EQ(status.fileSystem.filespaceName, "Memory.zelto");
            }
            LinkStatusDetails(daemon.GetLinkStatus());
        }
    });
    std::thread restReader([&] {
        while (!done)
        {
            try
            {
                Poco::Net::HTTPClientSession session("127.0.0.1", port);
                Poco::Net::HTTPRequest request("GET", "/v1", Poco::Net::HTTPMessage::HTTP_1_1);
                request.set("Authorization", "Bearer " + token);
                session.sendRequest(request);
                Poco::Net::HTTPResponse response;
                session.receiveResponse(response);
                // Counts any answer, whatever its status code, since the route may already be gone
                // while the service still replies.
                ++restAnswers;
            }
            catch (const std::exception&)
            {
                // The route and then the service go with the stop.
            }
        }
    });
    for (int round = 0; round < 3; ++round)
    {
        auto link = daemon.LinkToFS(DaemonStatusTestsLocal::MemoryLink());
        link.get();
        daemon.UnlinkFromFS().get();
    }
    // This last link is left in place, so the stop has to take down a linked filespace while both
    // readers are running.
    daemon.LinkToFS(DaemonStatusTestsLocal::MemoryLink()).get();
    daemon.Stop();
    done = true;
    statusReader.join();
    restReader.join();
    // Guards against a run in which every request failed and the REST reader raced nothing.
    EXPECT_GT(restAnswers.load(), 0);
    // A stop from the linked state is no failure: it ends in Unlinked with no error code.
    const LinkStatus status = daemon.GetLinkStatus();
    EXPECT_EQ(status.state, LinkState::Unlinked);
    EXPECT_EQ(status.code, LinkErrorCode::None);
}
