#include "ObjectStore/S3Store/S3Xml.h"

#include <libxml/globals.h>
#include <libxml/xmlerror.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace S3XmlTestLocal {

// Error bodies whose declared encoding their bytes break: libxml2 reports those outside any
// parser context, past the options that silence a parse's own messages.
const std::vector<std::string> badlyEncodedBodies = {
    "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><Error><Code>\xff\xfe\xfd</Code></Error>",
    "<?xml version=\"1.0\" encoding=\"ISO-2022-JP\"?><Error><Code>\x1b$B\xff\xff</Code></Error>",
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Error><Code>X</Code></Error>",
    "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><Error><Code>X</Code></Error>",
};

// What the process wrote to its standard error (file descriptor 2) while the bodies were parsed,
// and whether every parse answered "not XML" as for any other broken body.
std::string ParseAllCapturingStderr(bool& allRefused)
{
    allRefused = true;
    ::testing::internal::CaptureStderr();
    for (const std::string& body : badlyEncodedBodies)
    {
        allRefused = allRefused && S3XmlDocument::Parse(body) == nullptr;
    }
    return ::testing::internal::GetCapturedStderr();
}

int callerHandlerCalls = 0;

void CountingHandler(void*, xmlErrorPtr)
{
    ++callerHandlerCalls;
}

TEST(S3XmlTest, BadlyEncodedBodiesAreRefusedWithoutAWordOnStderr)
{
    bool allRefused = false;
    EXPECT_EQ(ParseAllCapturingStderr(allRefused), "");
    EXPECT_TRUE(allRefused);

    // The handler is the parsing thread's own, on every thread.
    std::string otherThread;
    bool otherRefused = false;
    std::thread([&] { otherThread = ParseAllCapturingStderr(otherRefused); }).join();
    EXPECT_EQ(otherThread, "");
    EXPECT_TRUE(otherRefused);

    const auto document = S3XmlDocument::Parse("<Error><Code>NoSuchKey</Code></Error>");
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->RootChildText("Code"), "NoSuchKey");
}

// A handler the thread had before the parse is its handler again after it, and hears nothing of
// the parse.
TEST(S3XmlTest, TheThreadsOwnHandlerIsKept)
{
    xmlSetStructuredErrorFunc(nullptr, CountingHandler);
    callerHandlerCalls = 0;
    EXPECT_EQ(S3XmlDocument::Parse(badlyEncodedBodies[0]), nullptr);
    EXPECT_EQ(callerHandlerCalls, 0);
    EXPECT_EQ(xmlStructuredError, &CountingHandler);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
}

} // namespace S3XmlTestLocal
