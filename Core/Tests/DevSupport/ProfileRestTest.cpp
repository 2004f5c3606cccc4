// The route "profile" on the real REST service over loopback, over the process-wide profiling
// switch and profiler registry: profilers of this test are named "ProfileRestTest::...", and the
// switch is off before and after each test.

#include "DevSupport/ProfileRest.h"

#include "Common/Profile/ProfilerRegistry.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace ProfileRestTestLocal {
namespace {

// The profiler registry outlives the fixture, so measurements carry over between tests. Tests that
// count on exact figures therefore reset their profilers first.
class ProfileRestTest : public ::testing::Test
{
protected:
    ProfileRestTest()
    {
        SetProfilingEnabled(false);
        service.RegisterHandler("profile", ProfileRest::Create());
        service.Start();
        // The port is chosen by the system, so it can be read only once the service has started.
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~ProfileRestTest() override
    {
        // Stopping first makes sure that no late "enable" request can switch profiling on again
        // after the line below.
        service.Stop();
        SetProfilingEnabled(false);
    }

    // The target is given without the route: "info" becomes "/profile/info".
    RestReply Send(const std::string& method, const std::string& target)
    {
        return SendRest(service, port, method, "/profile/" + target);
    }

    // The "json" listing's object for the profiler, or null when it is not listed.
    Poco::JSON::Object::Ptr Listed(const std::string& name)
    {
        // Call this only while profiling is on. When it is off the listing is "{}", which has no
        // "profilers" array, and Poco throws on the null pointer. Each call sends a new request,
        // so an object returned earlier does not follow later changes.
        const RestReply reply = Send("GET", "profilers?json");
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto document =
            Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
        for (const auto& entry : *document->getArray("profilers"))
        {
            const auto object = entry.extract<Poco::JSON::Object::Ptr>();
            if (object->getValue<std::string>("name") == name)
            {
                return object;
            }
        }
        return nullptr;
    }

    RestfulService service{"127.0.0.1", 0, "ProfileRestTest"};
    uint16_t port = 0;
};

} // namespace

TEST_F(ProfileRestTest, OffReportsNoCountAndEmptyListings)
{
    // The switch does not stop a direct Add: the measurement is taken while profiling is off, and
    // the count at the end of the test confirms it.
    ProfilerRegistry::Instance().GetProfiler("ProfileRestTest::Off")->Add(5);
    const RestReply info = Send("GET", "info");
    ASSERT_EQ(info.status, 200);
    // While profiling is off, the largest unsigned 64-bit number stands in place of the count,
    // even though the registry holds at least the profiler used above.
    EXPECT_EQ(info.body,
              "{\n    \"enabled\": false,\n    \"profilersCount\": 18446744073709551615\n}");
    // Neither the "json" parameter nor its value matters while profiling is off, as each form
    // gives the same empty object.
    for (const std::string target : {"profilers", "profilers?json", "profilers?JSON=no"})
    {
        const RestReply reply = Send("GET", target);
        EXPECT_EQ(reply.status, 200) << target;
        EXPECT_EQ(reply.body, "{}") << target;
    }
    // Reset is refused while off, and the measurements stay.
    const RestReply reset = Send("PUT", "reset");
    EXPECT_EQ(reset.status, 405);
    EXPECT_EQ(reset.body, "This operation is not implemented.");
    EXPECT_EQ(ProfilerRegistry::Instance().GetProfiler("ProfileRestTest::Off")->GetCount(), 1u);
}

TEST_F(ProfileRestTest, OnListsEveryProfilerInNameOrderAsJsonOrAsTheTable)
{
    Profiler& measured = *ProfilerRegistry::Instance().GetProfiler("ProfileRestTest::Measured");
    // The registry may still hold figures from an earlier run of this test, and the exact numbers
    // below need an empty start.
    measured.Reset();
    measured.Add(100);
    measured.Add(300);
    ProfilerRegistry::Instance().GetProfiler("ProfileRestTest::Empty")->Reset();

    ASSERT_EQ(Send("PUT", "enable").status, 200);
    EXPECT_TRUE(IsProfilingEnabled());
    const RestReply info = Send("GET", "info");
    const auto infoDocument =
        Poco::JSON::Parser().parse(info.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_TRUE(infoDocument->getValue<bool>("enabled"));
    EXPECT_EQ(infoDocument->getValue<uint64_t>("profilersCount"),
              ProfilerRegistry::Instance().Count());

    // One line, the members of a profiler in their fixed order; sd is the rounded sample
    // deviation (141.42), and an empty profiler shows zeros.
    const RestReply json = Send("GET", "profilers?Json=");
    ASSERT_EQ(json.status, 200);
    EXPECT_EQ(json.body.find('\n'), std::string::npos);
    EXPECT_EQ(json.body.rfind("{\"profilers\":[{\"name\":", 0), 0u) << json.body.substr(0, 40);
    const std::string empty =
        "{\"name\":\"ProfileRestTest::Empty\",\"count\":0,\"avg\":0,\"min\":0,\"max\":0,\"sd\":0}";
    // The average of 100 and 300 is 200, and both lie 100 away from it. The squares sum to 20000,
    // which is divided by one less than the count, here 1; the root is 141.42, shown as 141.
    // Dividing by the count would give 100.
    const std::string full = "{\"name\":\"ProfileRestTest::Measured\",\"count\":2,\"avg\":200,"
                             "\"min\":100,\"max\":300,\"sd\":141}";
    const auto emptyAt = json.body.find(empty);
    const auto fullAt = json.body.find(full);
    ASSERT_NE(emptyAt, std::string::npos) << json.body;
    ASSERT_NE(fullAt, std::string::npos) << json.body;
    // "Empty" sorts before "Measured", although it was requested from the registry after it.
    EXPECT_LT(emptyAt, fullAt);
    const auto document = Poco::JSON::Parser().parse(json.body).extract<Poco::JSON::Object::Ptr>();
    std::vector<std::string> names;
    for (const auto& entry : *document->getArray("profilers"))
    {
        names.push_back(entry.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("name"));
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), ProfilerRegistry::Instance().Count());

    // Without "json": the registry's table, one string a line.
    const RestReply text = Send("GET", "profilers?jsonx=1");
    ASSERT_EQ(text.status, 200);
    EXPECT_EQ(text.body.find('\n'), std::string::npos);
    const auto lines =
        Poco::JSON::Parser().parse(text.body).extract<Poco::JSON::Object::Ptr>()->getArray("text");
    std::stringstream table;
    // The expected lines come from the registry itself, so the comparison holds only if no
    // profiler changes between the reply and this call.
    ProfilerRegistry::Instance().Print(table);
    std::vector<std::string> expected;
    for (std::string line; std::getline(table, line);)
    {
        expected.push_back(line);
    }
    // The loop below indexes both lists with one counter, so unequal lengths have to end the test
    // here.
    ASSERT_EQ(lines->size(), expected.size());
    for (unsigned index = 0; index < lines->size(); ++index)
    {
        EXPECT_EQ(lines->getElement<std::string>(index), expected[index]) << index;
    }
    EXPECT_EQ(expected.front().rfind("Profiler name", 0), 0u);
}

TEST_F(ProfileRestTest, ResetEmptiesEveryProfilerAndSwitchingKeepsThem)
{
    // The same reference is used across disable, enable and reset. The listing follows what is
    // added through it, so a reset empties the profiler in place and does not replace it.
    Profiler& kept = *ProfilerRegistry::Instance().GetProfiler("ProfileRestTest::Kept");
    kept.Reset();
    ASSERT_EQ(Send("PUT", "enable").status, 200);
    kept.Add(40);
    kept.Add(60);

    // Off and on again: the profilers and their measurements are still there.
    ASSERT_EQ(Send("PUT", "disable").status, 200);
    EXPECT_FALSE(IsProfilingEnabled());
    ASSERT_EQ(Send("PUT", "enable").status, 200);
    // The check for null comes first, because the next line uses the result of a second request
    // unchecked.
    ASSERT_NE(Listed("ProfileRestTest::Kept"), nullptr);
    EXPECT_EQ(Listed("ProfileRestTest::Kept")->getValue<uint64_t>("count"), 2u);

    ASSERT_EQ(Send("PUT", "reset").status, 200);
    const auto reset = Listed("ProfileRestTest::Kept");
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->getValue<uint64_t>("count"), 0u);
    EXPECT_EQ(reset->getValue<int64_t>("max"), 0);
    // Minimum and maximum start afresh rather than keeping the old extremes.
    kept.Add(50);
    // With the old extremes kept, 40 and 60 would show here; after a true reset the single value
    // 50 is both minimum and maximum. Likewise the total is 50 and not 150.
    const auto after = Listed("ProfileRestTest::Kept");
    EXPECT_EQ(after->getValue<int64_t>("min"), 50);
    EXPECT_EQ(after->getValue<int64_t>("max"), 50);
    EXPECT_EQ(kept.GetTotal(), 50);
}

} // namespace ProfileRestTestLocal
