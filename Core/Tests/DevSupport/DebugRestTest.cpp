// The route "debug" on the real REST service over loopback: its parameter rules over a control
// that records what it is told, and its replies and effects over the process's registry, whose
// names here all start with "DebugRestTest.".

#include "DevSupport/DebugRest.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "DevSupport/DebugPointManager.h"
#include "DevSupport/ProfileRest.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace DebugRestTestLocal {
namespace {

const std::string NotImplemented = "This operation is not implemented.";
const std::string BadNumber =
    "bad lexical cast: source type value could not be interpreted as target";

// Writes each call it gets as one line of text; knows the one event "E".
class RecordingControl : public DebugPointControl
{
public:
    std::vector<std::string> TakeCalls()
    {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    bool IsEnabled() const override { return true; }
    uint64_t GetPointsCount() const override { return 0; }
    uint64_t GetActionsCount() const override { return 0; }
    uint64_t GetEventsCount() const override { return 0; }
    uint64_t GetConditionsCount() const override { return 0; }
    std::vector<std::string> GetPoints() const override { return {}; }
    std::vector<std::string> GetActions() const override { return {}; }
    std::vector<std::string> GetEvents() const override { return {}; }
    std::vector<std::string> GetConditions() const override { return {}; }

    void Arm(const std::string& point, const std::string& action, int32_t times,
             int32_t step) override
    {
        Record("Arm " + point + " " + action + " " + std::to_string(times) + " " +
               std::to_string(step));
    }
    void Disarm(const std::string& point) override { Record("Disarm " + point); }
    bool TriggerEvent(const std::string& event) override
    {
        Record("Trigger " + event);
        return event == "E";
    }
    void SetCondition(const std::string& condition, std::optional<int32_t> occurrence) override
    {
        Record("Set " + condition + (occurrence ? " " + std::to_string(*occurrence) : ""));
    }
    void ResetCondition(const std::string& condition) override { Record("Reset " + condition); }
    bool IsConditionSet(const std::string&) override { return false; }

private:
    void Record(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }

    std::mutex mutex;
    std::vector<std::string> calls;
};

std::vector<std::string> Strings(const Poco::JSON::Array::Ptr& array)
{
    std::vector<std::string> texts;
    for (unsigned index = 0; index < array->size(); ++index)
    {
        texts.push_back(array->getElement<std::string>(index));
    }
    return texts;
}

Poco::JSON::Object::Ptr ParseObject(const std::string& text)
{
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

class DebugRestTest : public ::testing::Test
{
protected:
    DebugRestTest()
    {
        DebugPointManager::Enable();
        SetProfilingEnabled(false);
        service.RegisterHandler("debug", DebugRest::Create());
        service.RegisterHandler("recorded", std::make_shared<DebugRest>(recorder));
        service.RegisterHandler("profile", ProfileRest::Create());
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~DebugRestTest() override
    {
        service.Stop();
        SetProfilingEnabled(false);
    }

    RestReply Send(const std::string& method, const std::string& target)
    {
        return SendRest(service, port, method, target);
    }

    const std::shared_ptr<RecordingControl> recorder = std::make_shared<RecordingControl>();
    DebugPointControl& registry = *DebugPointManager::Instance().GetControl();
    RestfulService service{"127.0.0.1", 0, "DebugRestTest"};
    uint16_t port = 0;
};

void PassPendingPoint()
{
    DEBUG_POINT("DebugRestTest.Pending");
}
void PassRefusedPoint()
{
    DEBUG_POINT("DebugRestTest.Refused");
}

bool Fires(void (*pass)())
{
    try
    {
        pass();
        return false;
    }
    catch (const IoException&)
    {
        return true;
    }
}

} // namespace

TEST_F(DebugRestTest, ParameterRulesPassTheRightValuesOrRefuseWithTheirText)
{
    struct Case
    {
        std::string target;
        int status;
        std::string body;               // the refusal's text
        std::vector<std::string> calls; // what the control was told
    };
    const std::string armBoth = "debug/arm requires both 'point' and 'action' parameters";
    const std::string fire = "fire requires an 'event' name of an existing event";
    const Case cases[] = {
        {"arm?point=P&action=A", 200, "", {"Arm P A 0 1"}},
        {"arm?step=2&times=3&action=A&point=P", 200, "", {"Arm P A 3 2"}},
        // "arm" takes the last pair of each name.
        {"arm?point=P&point=Q&action=A&action=B", 200, "", {"Arm Q B 0 1"}},
        {"arm?point=P&action=A&step=0&step=-2&times=%2B7", 200, "", {"Arm P A 7 -2"}},
        {"arm?point=P&action=A&times=-1", 200, "", {"Arm P A -1 1"}},
        {"arm?point=P&action=NoSuchAction", 200, "", {"Arm P NoSuchAction 0 1"}},
        // The step is judged before the names, whatever else is missing.
        {"arm?point=P&action=A&step=0", 400, "step cannot be 0", {}},
        {"arm?action=A&step=0", 400, "step cannot be 0", {}},
        {"arm?action=A", 400, armBoth, {}},
        {"arm?point=P", 400, armBoth, {}},
        {"arm?point=&action=A", 400, armBoth, {}},
        {"arm?point=P&action=A&point=", 400, armBoth, {}},
        {"arm?Point=P&action=A", 400, armBoth, {}},
        {"arm", 400, armBoth, {}},
        {"arm?point=P&action=A&times=x", 400, BadNumber, {}},
        {"arm?point=P&action=A&times=", 400, BadNumber, {}},
        {"arm?point=P&action=A&times=1.5", 400, BadNumber, {}},
        {"arm?point=P&action=A&times=0x10", 400, BadNumber, {}},
        {"arm?point=P&action=A&times=%201", 400, BadNumber, {}},
        {"arm?point=P&action=A&step=2147483648", 400, BadNumber, {}},
        {"arm?point=P&action=A&times=-2147483648", 200, "", {"Arm P A -2147483648 1"}},
        // The other operations take the first pair of a name.
        {"disarm?point=P&point=Q", 200, "", {"Disarm P"}},
        {"disarm?point=", 200, "", {"Disarm "}},
        {"disarm", 400, "disarm requires a 'point' parameter", {}},
        {"disarm?POINT=P", 400, "disarm requires a 'point' parameter", {}},
        {"trigger?event=E&event=X", 200, "", {"Trigger E"}},
        {"trigger?event=X&event=E", 400, fire, {"Trigger X"}},
        {"trigger?event=", 400, fire, {}},
        {"trigger", 400, fire, {}},
        {"set?condition=C", 200, "", {"Set C"}},
        {"set?timesToOccur=2&condition=C&timesToOccur=x", 200, "", {"Set C 2"}},
        {"set?condition=C&condition=D&timesToOccur=-3", 200, "", {"Set C -3"}},
        {"set?condition=C&timesToOccur=x", 400, BadNumber, {}},
        {"set?condition=C&timesToOccur=", 400, BadNumber, {}},
        {"set?timesToOccur=2", 400, "set requires a 'condition' parameter", {}},
        {"reset?condition=C&condition=D", 200, "", {"Reset C"}},
        {"reset?condition=", 200, "", {"Reset "}},
        {"reset?Condition=C", 400, "reset requires a 'condition' parameter", {}},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send("PUT", "/recorded/" + c.target);
        EXPECT_EQ(reply.status, c.status) << c.target;
        EXPECT_EQ(reply.body, c.body) << c.target;
        EXPECT_EQ(recorder->TakeCalls(), c.calls) << c.target;
    }
}

TEST_F(DebugRestTest, RepliesListTheRegistryInByteOrder)
{
    DebugPointManager::Instance().RegisterPoint("DebugRestTest.Listed", __FILE__, __LINE__,
                                                __func__);
    DebugPointManager::Instance().RegisterEvent("DebugRestTest.Event", [](const std::string&) {});
    ASSERT_EQ(Send("PUT", "/debug/set?condition=DebugRestTest.Condition").status, 200);

    const RestReply info = Send("GET", "/debug/info");
    ASSERT_EQ(info.status, 200);
    // Pretty, and the members in byte order.
    EXPECT_EQ(
        info.body.rfind("{\n    \"debugActionsCount\": 17,\n    \"debugConditonsCount\": ", 0), 0u)
        << info.body;
    const auto document = ParseObject(info.body);
    EXPECT_EQ(document->size(), 5u);
    EXPECT_TRUE(document->getValue<bool>("enabled"));

    struct List
    {
        std::string path;
        std::string key;
        std::string count;
        std::string holds;
    };
    const List lists[] = {
        {"points", "debugPoints", "debugPointsCount", "DebugRestTest.Listed"},
        {"actions", "actions", "debugActionsCount", "Wait3"},
        {"events", "events", "debugEventsCount", "DebugRestTest.Event"},
        {"conditions", "conditions", "debugConditonsCount", "DebugRestTest.Condition"},
    };
    for (const List& list : lists)
    {
        const RestReply reply = Send("GET", "/debug/" + list.path);
        ASSERT_EQ(reply.status, 200) << list.path;
        EXPECT_EQ(reply.body.rfind("{\n    \"" + list.key + "\": [", 0), 0u) << reply.body;
        const auto listed = ParseObject(reply.body);
        EXPECT_EQ(listed->size(), 1u) << list.path;
        const std::vector<std::string> names = Strings(listed->getArray(list.key));
        EXPECT_THAT(names, ::testing::Contains(list.holds)) << list.path;
        EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << list.path;
        EXPECT_EQ(names.size(), document->getValue<uint64_t>(list.count)) << list.path;
    }
    registry.ResetCondition("DebugRestTest.Condition");
}

TEST_F(DebugRestTest, RequestsReachTheRegistryAndRefusedOnesLeaveItAsItWas)
{
    // An arm before the point's place first runs applies when it does.
    ASSERT_EQ(Send("PUT", "/debug/arm?point=DebugRestTest.Pending&action=RaiseIoException&times=2")
                  .status,
              200);
    EXPECT_TRUE(Fires(PassPendingPoint));
    EXPECT_TRUE(Fires(PassPendingPoint));
    EXPECT_FALSE(Fires(PassPendingPoint));
    ASSERT_EQ(Send("PUT", "/debug/arm?point=DebugRestTest.Pending&action=RaiseIoException").status,
              200);
    ASSERT_EQ(Send("PUT", "/debug/disarm?point=DebugRestTest.Pending").status, 200);
    EXPECT_FALSE(Fires(PassPendingPoint));

    // Refused arms leave nothing pending.
    for (const std::string query : {"&step=0", "&times=x", "&action="})
    {
        EXPECT_EQ(
            Send("PUT", "/debug/arm?point=DebugRestTest.Refused&action=RaiseIoException" + query)
                .status,
            400)
            << query;
    }
    EXPECT_FALSE(Fires(PassRefusedPoint));

    // A counted condition set again without a count keeps what is left of its count.
    ASSERT_EQ(Send("PUT", "/debug/set?condition=DebugRestTest.Counted&timesToOccur=2").status, 200);
    ASSERT_EQ(Send("PUT", "/debug/set?condition=DebugRestTest.Counted").status, 200);
    EXPECT_TRUE(registry.IsConditionSet("DebugRestTest.Counted"));
    EXPECT_TRUE(registry.IsConditionSet("DebugRestTest.Counted"));
    EXPECT_FALSE(registry.IsConditionSet("DebugRestTest.Counted"));
    ASSERT_EQ(Send("PUT", "/debug/set?condition=DebugRestTest.Open").status, 200);
    ASSERT_EQ(Send("PUT", "/debug/reset?condition=DebugRestTest.Open").status, 200);
    EXPECT_FALSE(registry.IsConditionSet("DebugRestTest.Open"));
    EXPECT_EQ(Send("PUT", "/debug/set?condition=DebugRestTest.Bad&timesToOccur=x").status, 400);
    EXPECT_FALSE(registry.IsConditionSet("DebugRestTest.Bad"));

    int fired = 0;
    DebugPointManager::Instance().RegisterEvent("DebugRestTest.Fired",
                                                [&fired](const std::string&) { ++fired; });
    EXPECT_EQ(Send("PUT", "/debug/trigger?event=DebugRestTest.Fired").status, 200);
    EXPECT_EQ(Send("PUT", "/debug/trigger?event=DebugRestTest.Unknown").status, 400);
    EXPECT_EQ(fired, 1);
}

TEST_F(DebugRestTest, OtherPathsAndVerbsAnswer405)
{
    struct Case
    {
        std::string method;
        std::string target;
    };
    const Case cases[] = {
        {"GET", "/debug"},
        {"GET", "/debug/Info"},
        {"GET", "/debug/infos"},
        {"GET", "/debug/arm"},
        {"GET", "/debug/info/x"},
        {"PUT", "/debug/info"},
        {"PUT", "/debug/Arm?point=P&action=A"},
        {"POST", "/debug/info"},
        {"POST", "/debug/arm"},
        {"DELETE", "/debug/points"},
        {"GET", "/profile"},
        {"GET", "/profile/Info"},
        {"PUT", "/profile/info"},
        {"PUT", "/profile/Enable"},
        {"POST", "/profile/enable"},
        {"DELETE", "/profile/info"},
        {"GET", "/profile/enable"},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send(c.method, c.target);
        EXPECT_EQ(reply.status, 405) << c.method << " " << c.target;
        EXPECT_EQ(reply.body, NotImplemented) << c.method << " " << c.target;
    }
    EXPECT_FALSE(IsProfilingEnabled());
}

TEST_F(DebugRestTest, RequestsWithoutTheTokenOrFromAForeignHostChangeNothingAndNoLogHoldsIt)
{
    LogCapture capture;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string token = std::string(service.GetAccessToken());
    struct Case
    {
        std::string host;
        std::vector<std::pair<std::string, std::string>> headers;
        bool withToken;
        int status;
    };
    const Case cases[] = {
        {host, {}, false, 401},
        {host, {{"Authorization", "Bearer wrong-" + token}}, false, 401},
        {host, {{"Authorization", "Bearer " + token.substr(1)}}, false, 401},
        {host, {{"Authorization", token}}, false, 401},
        {"evil.example:" + std::to_string(port), {}, true, 403},
        {host, {{"Origin", "http://evil.example"}}, true, 403},
    };
    const std::string targets[] = {
        "/recorded/arm?point=P&action=A", "/recorded/disarm?point=P",
        "/recorded/trigger?event=E",      "/recorded/set?condition=C",
        "/recorded/reset?condition=C",    "/profile/enable",
    };
    for (const Case& c : cases)
    {
        for (const std::string& target : targets)
        {
            const RestReply reply =
                SendRest(service, port, "PUT", target, c.host, c.headers, c.withToken);
            EXPECT_EQ(reply.status, c.status) << c.host << " " << target;
        }
        EXPECT_EQ(
            SendRest(service, port, "GET", "/recorded/info", c.host, c.headers, c.withToken).status,
            c.status);
    }
    EXPECT_TRUE(recorder->TakeCalls().empty());
    EXPECT_FALSE(IsProfilingEnabled());

    // Served and refused requests alike log no token.
    EXPECT_EQ(Send("PUT", "/recorded/arm?point=P&action=A").status, 200);
    EXPECT_EQ(Send("PUT", "/recorded/arm?point=P").status, 400);
    ASSERT_FALSE(capture.GetRecords().empty());
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find(token), std::string::npos) << record.text;
    }
}

TEST(DebugRestDisabledDeathTest, NoHandlerWhileTheRegistryIsDisabled)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, where nothing has enabled the registry yet.
    const auto check = [] {
        bool ok = DebugRest::Create() == nullptr && ProfileRest::Create() != nullptr;
        DebugPointManager::Enable();
        ok = ok && DebugRest::Create() != nullptr;
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(check(), ::testing::ExitedWithCode(0), "");
}

} // namespace DebugRestTestLocal
