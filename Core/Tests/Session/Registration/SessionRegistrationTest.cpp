#include "Common/Tuple/TupleTestUtils.h"
#include "Service/ServiceBase/ServiceBase.pb.h"
#include "Session/SessionMessages.h"

#include <gtest/gtest.h>

#include <string>

// This binary names none of the session messages' extensions, as a process that only forwards
// envelopes does not: whether they parse typed rests on RegisterSessionMessages alone. A generated
// file that the static link leaves out would keep its extension among the unknown bytes.
namespace SessionRegistrationTestLocal {
namespace {

using TupleTest::FromHex;

TEST(SessionRegistrationTest, StartUpStepRegistersAllFourExtensions)
{
    RegisterSessionMessages();
    // Request id 1, client 3.7; extension 202: a LOGIN with token "t"; 203: a TOKEN_RENEWAL with
    // refresh token "r".
    const std::string request = FromHex("08 01 18 03 20 07"
                                        " D2 0C 07 08 02 1A 03 0A 01 74"
                                        " DA 0C 07 08 03 22 03 0A 01 72");
    // Request id 1, success, server 3.7; 202: a LOGIN answer with token "s"; 203: tokens {"a"}.
    const std::string response = FromHex("08 01 12 03 08 E8 07 20 03 28 07"
                                         " D2 0C 05 08 02 12 01 73"
                                         " DA 0C 05 1A 03 0A 01 61");
    ServiceBaseProto::RequestMsg parsedRequest;
    ASSERT_TRUE(parsedRequest.ParseFromString(request));
    EXPECT_EQ(parsedRequest.unknown_fields(), "") << "an extension was kept as unknown bytes";
    EXPECT_EQ(parsedRequest.SerializeAsString(), request);
    ServiceBaseProto::ResponseMsg parsedResponse;
    ASSERT_TRUE(parsedResponse.ParseFromString(response));
    EXPECT_EQ(parsedResponse.unknown_fields(), "") << "an extension was kept as unknown bytes";
    EXPECT_EQ(parsedResponse.SerializeAsString(), response);

    // A registered payload is checked with its envelope: a LOGIN without its token is refused.
    ServiceBaseProto::RequestMsg incomplete;
    ASSERT_TRUE(
        incomplete.ParsePartialFromString(FromHex("08 01 18 03 20 07 D2 0C 04 08 02 1A 00")));
    EXPECT_FALSE(incomplete.IsInitialized());
}

} // namespace
} // namespace SessionRegistrationTestLocal
