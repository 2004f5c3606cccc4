#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Platform/Unix/ProcessTermination.h"

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {
// The once flag is process-wide, so the whole life of TerminateProcessOnce is one test: a first
// call that fails does not count, the next one terminates, and every later one does nothing until
// the host allows it again.
TEST(ProcessTerminationOnceTest, TerminatesOnceAndRetriesAfterAFailure)
{
    bool failNext = true;
    std::vector<ProcessTerminationRequest> received;
    const ScopedProcessTerminationHandler scoped([&](const ProcessTerminationRequest& request) {
        received.push_back(request);
        if (failNext)
        {
            failNext = false;
            throw SystemException("System error 1");
        }
    });

    LogCapture capture;
    EXPECT_THROW(TerminateProcessOnce("first"), SystemException);
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Terminating on first"));
    TerminateProcessOnce("snapshot deleted");
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Terminating on snapshot deleted"));
    capture.Clear();
    TerminateProcessOnce("third");
    TerminateProcessOnce("");
    EXPECT_TRUE(capture.GetRecords().empty());

    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].kind, ProcessTerminationRequest::Kind::Signal);
    EXPECT_EQ(received[1].code, SIGTERM);
    EXPECT_EQ(received[1].reason, "snapshot deleted");

    // A host that answered the request without ending lets the next cause through, once.
    AllowProcessTerminationAgain();
    TerminateProcessOnce("second snapshot deleted");
    TerminateProcessOnce("its consequence");
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].reason, "second snapshot deleted");
}
} // namespace
