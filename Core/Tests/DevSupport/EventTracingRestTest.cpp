// The route "trace" on the real REST service over loopback, over the process-wide tracer
// manager: each test uses tracers of its own names and puts the switch and the limit back, and
// dumps go to a private configuration folder whose diagnostics folder is checked afterwards.

#include "DevSupport/EventTracingRest.h"

#include "Common/Profile/EventTracerManager.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace EventTracingRestTestLocal {
namespace {

// GetStatus fills this from the reply's JSON. Both name lists keep the order of the reply, so a
// test can check the sorting on them directly.
struct Status
{
    bool enabled = false;
    std::uint64_t maxEvents = 0;
    std::vector<std::string> active;
    std::vector<std::string> inactive;
};

// Object::getArray gives a null pointer for a missing member, and Poco throws on using it, so a
// reply without the list ends the test with an exception instead of passing as an empty list.
std::vector<std::string> Strings(const Poco::JSON::Array::Ptr& array)
{
    std::vector<std::string> texts;
    for (unsigned index = 0; index < array->size(); ++index)
    {
        texts.push_back(array->getElement<std::string>(index));
    }
    return texts;
}

// The match is exact and case-sensitive. Tests ask for single names instead of comparing whole
// lists, because the manager is shared by the process and may list tracers of other tests as well.
bool Holds(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A file that cannot be opened gives an empty string, so a search for a marker in it fails without
// a separate check.
std::string ReadWhole(const std::filesystem::path& file)
{
    std::ifstream stream(file);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// GoogleTest builds a new fixture for each test, so each one gets its own service and an empty
// folder, while the tracer manager carries over from test to test. That is why the constructor and
// the destructor both reset the switch and the limit.
class EventTracingRestTest : public ::testing::Test
{
protected:
    EventTracingRestTest()
    {
        std::filesystem::create_directories(configDir);
        EventTracerManager::Disable();
        EventTracerManager::SetMaxEventsPerTracer(EventTracerManager::DefaultMaxEventsPerTracer);
        // Both routes act on the same tracer manager and differ in their folder alone. The empty
        // path of the second one lets a test reach the refusal to dump without a configuration
        // folder.
        service.RegisterHandler("trace", std::make_shared<EventTracingRest>(configDir));
        service.RegisterHandler("trace-ephemeral",
                                std::make_shared<EventTracingRest>(std::filesystem::path()));
        service.Start();
        // The service is built with port 0, so the system picks a free port that is known only
        // after Start. From an endpoint ending in ":40123" the text after the last colon gives
        // 40123.
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~EventTracingRestTest() override
    {
        // The service stops first, so that no request is served while the shared tracer state is
        // put back and the folder is removed.
        service.Stop();
        EventTracerManager::Disable();
        EventTracerManager::SetMaxEventsPerTracer(EventTracerManager::DefaultMaxEventsPerTracer);
        std::filesystem::remove_all(root);
    }

    // A tracer of this test run, created when first named. Started marks outlive a test, so
    // every run of a test (repeated or shuffled) names fresh tracers.
    std::string Tracer(const std::string& suffix)
    {
        // In the first fixture of the process, Tracer("a") gives the test's name followed by
        // "-1-a". Such a name has no comma or space, so it can go into a "tracers" list unescaped.
        const std::string name =
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(run) + "-" + suffix;
        EventTracerManager::GetTracer(name);
        return name;
    }

    // Passing false for withToken is how the tests provoke the 401 replies.
    RestReply Send(const std::string& method, const std::string& target, bool withToken = true)
    {
        return SendRest(service, port, method, target, "", {}, withToken);
    }

    // ASSERT_EQ needs a void function, so a wrong status is only recorded here and parsing goes
    // on. A body that is not JSON then throws from the parser.
    Status GetStatus()
    {
        const RestReply reply = Send("GET", "/trace/status");
        EXPECT_EQ(reply.status, 200) << reply.body;
        const auto document =
            Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
        Status status;
        status.enabled = document->getValue<bool>("enabled");
        status.maxEvents = document->getValue<std::uint64_t>("maxEvents");
        status.active = Strings(document->getArray("activeTracers"));
        status.inactive = Strings(document->getArray("inactiveTracers"));
        return status;
    }

    // The process id keeps test processes that run side by side apart. Members are initialised in
    // the order of declaration, so root has to stay above the two paths built from it.
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zt-trace-rest-" + std::to_string(::getpid()));
    const std::filesystem::path configDir = root / "config";
    // The fixture does not create this folder, so finding it, or not, tells whether a dump got as
    // far as making it.
    const std::filesystem::path diagnostics = configDir / "diagnostics";
    RestfulService service{"127.0.0.1", 0, "EventTracingRestTest"};
    uint16_t port = 0;
    // Counts the fixtures built so far, starting at 1. A repeated test gets a new number and with
    // it new tracer names.
    const int run = ++runs;

private:
    static inline int runs = 0;
};

} // namespace

TEST_F(EventTracingRestTest, StatusSortsTracersAndOnStartsThemByList)
{
    const std::string a = Tracer("a");
    const std::string b = Tracer("b");
    const std::string c = Tracer("c");

    Status status = GetStatus();
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(status.maxEvents, 100000u);
    EXPECT_TRUE(Holds(status.inactive, a) && Holds(status.inactive, b) &&
                Holds(status.inactive, c));
    EXPECT_TRUE(std::is_sorted(status.inactive.begin(), status.inactive.end()));
    const RestReply raw = Send("GET", "/trace/status");
    // Position 1 is right behind the opening brace, so this pins both the indentation by four
    // spaces and "activeTracers" as the first member.
    EXPECT_EQ(raw.body.find("\n    \"activeTracers\""), 1u) << raw.body.substr(0, 40);

    // The names are trimmed; tracing goes on before any is started.
    EXPECT_EQ(Send("PUT", "/trace/on?tracers=" + a + ",%20" + b + "%20").status, 200);
    status = GetStatus();
    EXPECT_TRUE(status.enabled);
    EXPECT_TRUE(Holds(status.active, a) && Holds(status.active, b));
    EXPECT_TRUE(Holds(status.inactive, c));

    // Off keeps the started marks: "on" without a list brings the same tracers back.
    EXPECT_EQ(Send("PUT", "/trace/off").status, 200);
    status = GetStatus();
    EXPECT_FALSE(status.enabled);
    EXPECT_FALSE(Holds(status.active, a));
    EXPECT_EQ(Send("PUT", "/trace/on").status, 200);
    status = GetStatus();
    EXPECT_TRUE(Holds(status.active, a) && Holds(status.active, b));
    EXPECT_FALSE(Holds(status.active, c));

    // This starts the tracers of the whole process, not just the three above, which is why the
    // inactive list can be expected to be empty. Their started marks stay set for the tests that
    // follow.
    EXPECT_EQ(Send("PUT", "/trace/on?tracers=all").status, 200);
    status = GetStatus();
    EXPECT_TRUE(status.inactive.empty());
    EXPECT_TRUE(Holds(status.active, c));
}

// The list is worked through from the left and nothing is rolled back: the names before the
// unknown one are started and tracing is on, although the reply is 400.
TEST_F(EventTracingRestTest, AnUnknownTracerFailsAfterTheOnesBeforeItStarted)
{
    const std::string a = Tracer("a");
    const std::string later = Tracer("later");
    struct Case
    {
        std::string list;
        std::string missing;
    };
    // "a," splits into the tracer and an empty name, so the message has two spaces where the name
    // would be. In the second list "nosuch" ends the work before the later tracer is reached.
    const Case cases[] = {
        {a + ",", ""},
        {a + ",nosuch," + later, "nosuch"},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send("PUT", "/trace/on?tracers=" + c.list);
        EXPECT_EQ(reply.status, 400) << c.list;
        EXPECT_EQ(reply.body, "Tracer " + c.missing + " does not exist") << c.list;
        // Tracing is not switched off between the cases, so it is the first case that proves that
        // a refused request still switches it on.
        const Status status = GetStatus();
        EXPECT_TRUE(status.enabled);
        EXPECT_TRUE(Holds(status.active, a));
        EXPECT_FALSE(Holds(status.active, later));
    }
    // Parameter names are exact: "Tracers" is no list, so nothing more is started.
    EXPECT_EQ(Send("PUT", "/trace/on?Tracers=" + later).status, 200);
    EXPECT_FALSE(Holds(GetStatus().active, later));
}

// The rows share one limit and run in order, so each row's limit is what must hold after it,
// whether it was set by that row or kept from an earlier one. Reordering the rows means working
// these values out again.
TEST_F(EventTracingRestTest, ConfigureSetsTheLimitOrRefusesTheValue)
{
    struct Case
    {
        std::string query;
        int status;
        std::uint64_t limit;
    };
    // The value -1 wraps to 18446744073709551615, the largest 64-bit number, and is accepted,
    // while 18446744073709551616 is one too many and is refused. A missing or differently spelled
    // parameter is no error: the reply is 200 and the limit stays.
    const Case cases[] = {
        {"?maxEvents=250", 200, 250},
        {"?maxEvents=-1", 200, 18446744073709551615u},
        {"", 200, 18446744073709551615u},
        {"?MaxEvents=7", 200, 18446744073709551615u},
        {"?maxEvents=abc", 400, 18446744073709551615u},
        {"?maxEvents=", 400, 18446744073709551615u},
        {"?maxEvents=12x", 400, 18446744073709551615u},
        {"?maxEvents=18446744073709551616", 400, 18446744073709551615u},
        {"?maxEvents=100000", 200, 100000},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send("PUT", "/trace/configure" + c.query);
        EXPECT_EQ(reply.status, c.status) << c.query << ": " << reply.body;
        if (c.status == 400)
        {
            // The reply must carry the error text of the failed number conversion, not just the
            // status.
            EXPECT_NE(reply.body.find("bad lexical cast"), std::string::npos) << reply.body;
        }
        EXPECT_EQ(GetStatus().maxEvents, c.limit) << c.query;
    }
}

TEST_F(EventTracingRestTest, DumpWritesOnePrivateFileInTheDiagnosticsFolder)
{
    const std::string a = Tracer("a");
    ASSERT_EQ(Send("PUT", "/trace/on?tracers=" + a).status, 200);
    // The event is recorded only because the request above has started this tracer and switched
    // tracing on.
    EventTracerManager::GetTracer(a)->Trace("marker-one");

    const RestReply reply = Send("PUT", "/trace/dump?filename=run.log&tracers=" + a);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, "");
    const std::filesystem::path file = diagnostics / "run.log";
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    EXPECT_NE(ReadWhole(file).find("marker-one"), std::string::npos);
    struct stat info
    {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits from the mode. What remains, 0600, lets the owner read and
    // write and gives group and others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // An empty name writes the default file, there too.
    EventTracerManager::GetTracer(a)->Trace("marker-two");
    // The second marker is new since the first dump, so finding it in "trace.etl" shows that this
    // request wrote that file.
    ASSERT_EQ(Send("PUT", "/trace/dump?filename=&tracers=all").status, 200);
    EXPECT_NE(ReadWhole(diagnostics / "trace.etl").find("marker-two"), std::string::npos);

    EXPECT_EQ(Send("PUT", "/trace/clear").status, 200);
    EXPECT_EQ(EventTracerManager::GetTracer(a)->GetEventCount(), 0u);
}

TEST_F(EventTracingRestTest, DumpRefusesBadRequestsAndKeepsTheEvents)
{
    const std::string a = Tracer("a");
    ASSERT_EQ(Send("PUT", "/trace/on?tracers=" + a).status, 200);
    // Exactly one event is recorded, so a count of 1 after the refusals shows that none of them
    // dropped it or added another.
    EventTracerManager::GetTracer(a)->Trace("kept");
    // A file outside the folder that a link at the name would lead to.
    std::filesystem::create_directories(diagnostics);
    const std::filesystem::path outside = root / "outside.txt";
    // The temporary stream is destroyed at the end of the statement, so the text is on file before
    // the link to it is made and the requests run.
    std::ofstream(outside) << "untouched";
    std::filesystem::create_symlink(outside, diagnostics / "link.log");

    struct Case
    {
        std::string query;
        std::string body;
    };
    const std::string plain = "The dump file name must be a plain file name";
    // The file name is checked before the tracers: with both parameters misspelled, the reply is
    // about the file name. An empty body in a row means that the reply must have some text,
    // whatever its wording. "%2F" decodes to a slash, which makes that name an absolute path, and
    // joining a folder with an absolute path would drop the folder.
    const Case cases[] = {
        {"?tracers=all", "No filename specified to dump the traces in."},
        {"?filename=x.log", "No tracers to dump."},
        {"?Filename=x.log&TRACERS=all", "No filename specified to dump the traces in."},
        {"?filename=x.log&TRACERS=all", "No tracers to dump."},
        {"?filename=../escape.log&tracers=all", ""},
        {"?filename=sub/x.log&tracers=all", ""},
        {"?filename=..&tracers=all", ""},
        {"?filename=%2Ftmp%2Fabs.log&tracers=all", ""},
        {"?filename=link.log&tracers=all", ""},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send("PUT", "/trace/dump" + c.query);
        EXPECT_EQ(reply.status, 400) << c.query;
        if (!c.body.empty())
        {
            EXPECT_EQ(reply.body, c.body) << c.query;
        }
        else
        {
            EXPECT_FALSE(reply.body.empty()) << c.query;
        }
    }
    EXPECT_EQ(ReadWhole(outside), "untouched");
    // Seen from the diagnostics folder, "../escape.log" would land here, one level up.
    EXPECT_FALSE(std::filesystem::exists(configDir / "escape.log"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/abs.log"));
    EXPECT_EQ(EventTracerManager::GetTracer(a)->GetEventCount(), 1u);

    // Nothing is written while tracing is off, nor without a configuration folder.
    ASSERT_EQ(Send("PUT", "/trace/off").status, 200);
    RestReply reply = Send("PUT", "/trace/dump?filename=x.log&tracers=all");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Tracing is not currently enabled.");
    // Tracing has to be on again, so that the missing folder is the only reason left to refuse the
    // next dump.
    ASSERT_EQ(Send("PUT", "/trace/on").status, 200);
    reply = Send("PUT", "/trace-ephemeral/dump?filename=x.log&tracers=all");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "No configuration directory to dump the traces in.");
    // Several refused requests above named "x.log", so this one check covers them all.
    EXPECT_FALSE(std::filesystem::exists(diagnostics / "x.log"));
    EXPECT_EQ(EventTracerManager::GetTracer(a)->GetEventCount(), 1u);
}

TEST_F(EventTracingRestTest, OtherPathsVerbsAndRequestsWithoutTheTokenChangeNothing)
{
    const std::string a = Tracer("a");
    struct Case
    {
        std::string method;
        std::string target;
        bool withToken;
        int status;
    };
    // The 405 rows send the token, so it is the path or the verb that is refused; "Status" shows
    // that paths are case-sensitive. The 401 rows are otherwise valid requests, which would work
    // with the token.
    const Case cases[] = {
        {"GET", "/trace", true, 405},
        {"GET", "/trace/other", true, 405},
        {"GET", "/trace/Status", true, 405},
        {"POST", "/trace/status", true, 405},
        {"DELETE", "/trace/on", true, 405},
        {"PUT", "/trace/status", true, 405},
        {"PUT", "/trace/on?tracers=all", false, 401},
        {"PUT", "/trace/configure?maxEvents=5", false, 401},
        {"PUT", "/trace/dump?filename=x.log&tracers=all", false, 401},
        {"GET", "/trace/status", false, 401},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send(c.method, c.target, c.withToken);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        if (c.status == 405)
        {
            EXPECT_EQ(reply.body, "This operation is not implemented.");
        }
    }
    // Had a request without the token got through, tracing would be on, the limit would be 5 or
    // the tracer would be active. The diagnostics folder would point to a dump.
    const Status status = GetStatus();
    EXPECT_FALSE(status.enabled);
    EXPECT_EQ(status.maxEvents, 100000u);
    EXPECT_TRUE(Holds(status.inactive, a));
    EXPECT_FALSE(std::filesystem::exists(diagnostics));
}

} // namespace EventTracingRestTestLocal
