// The route "external-files" on the real REST service over loopback, in front of the real facade
// and a recording "FileSystem" actor, with a user session that takes only the administrator's
// workspace token: parameters to calls, refusals before the file system is reached, the answer
// of GET, and what never shows in a log line, a trace or an error text.

#include "FileSystem/Client/Rest/Private/ExternalFilesRest.h"

#include "Common/LogCapture.h"
#include "FileSystem/Auth/UserSession.h"
#include "FileSystem/Client/FacadeFixture.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"
#include "Support/Telemetry/RecordingTelemetryClient.h"

#include <Poco/URI.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ExternalFilesRestTestLocal {
namespace {

// Both tokens are unusual enough that finding one in a log line or an answer cannot be a
// coincidence. They are defined before SingleObjectBase, which copies AdminToken during static
// initialisation and needs it to exist by then.
const std::string AdminToken = "admin-tok-7f3a";
const std::string MemberToken = "member-tok-91c2";

// The tokens CheckAdminPrivileges was asked about, in order; only AdminToken passes, as the
// version-7 session answers a member who is no administrator.
struct CheckedTokens
{
    // The session actor writes on its own thread while the test reads, so access to `tokens` takes
    // this lock.
    std::mutex mutex;
    std::vector<std::string> tokens;

    std::vector<std::string> Get()
    {
        const std::lock_guard lock(mutex);
        // Returns a copy, so the caller can compare it after the lock is released, even if another
        // check is recorded meanwhile.
        return tokens;
    }
};

// Stands in for the user session. CheckAdminPrivileges is the one method with behaviour the tests
// use: it records the token and then accepts or refuses it.
class TokenSession : public CallableActor<Auth::UserSession>
{
public:
    explicit TokenSession(std::shared_ptr<CheckedTokens> checked)
        : checked(std::move(checked))
    {}

    std::shared_ptr<UserCryptoConfig> Login(const Auth::UserCredentials&) override
    {
        THROW_EXCEPTION(NotImplementedException());
    }
    void Logout() override {}
    ShareAccessList GetUserShares() const override { return {}; }
    void CheckAdminPrivileges(const Auth::UserCredentials& credentials) const override
    {
        // The credentials hold the token as a sequence of bytes; it is copied into a string to be
        // recorded and compared.
        const std::string token(credentials.crypto.token.begin(), credentials.crypto.token.end());
        {
            const std::lock_guard lock(checked->mutex);
            // Recorded before it is judged, so refused tokens appear in the list too. The inner
            // block ends the lock before the exception is thrown.
            checked->tokens.push_back(token);
        }
        if (token != AdminToken)
        {
            // The route passes this text on as the body of a 400 answer, where the tests look for
            // it.
            THROW_EXCEPTION(UnauthorizedException("Admin access required"));
        }
    }
    // False even for the administrator, so a route that asked this instead of checking the token
    // of the request would refuse requests the tests expect to pass.
    bool IsAdmin() const override { return false; }

private:
    std::shared_ptr<CheckedTokens> checked;
};

// A query string from (name, value) pairs, each encoded as a client would send it.
std::string Query(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    Poco::URI uri("/");
    for (const auto& [name, value] : pairs)
    {
        uri.addQueryParameter(name, value);
    }
    return uri.getRawQuery();
}

// The base fixture supplies the actor system, the facade and `fake`, the recording file system
// actor. This class adds the session, the telemetry client and the service, so a test can follow a
// request from HTTP down to the arguments of the file system call.
class ExternalFilesRestTest : public FacadeFixture
{
protected:
    ExternalFilesRestTest()
    {
        session = system.CreateActorOf(system.GetDefaultDispatcher(), "UserSessionActor",
                                       [this] { return std::make_unique<TokenSession>(checked); });
        telemetry = system.CreateActorOf(system.GetDefaultDispatcher(), "TelemetryClient", [this] {
            return std::make_unique<RecordingTelemetryClient>(recordedTelemetry);
        });
        // The facade must be built before the handler is, because the handler receives the plain
        // pointer from facade.get().
        Build(/*isAdmin=*/true);
        service.RegisterHandler("external-files", std::make_shared<ExternalFilesRest>(
                                                      facade.get(), session, telemetry));
        service.Start();
        // Port 0 in the declaration below means that the system chooses. The number is read back
        // after Start as the text behind the last colon of the endpoint.
        const std::string endpoint = service.GetEndpoints().front();
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    ~ExternalFilesRestTest() override
    {
        // Stops the service first, since its handler uses the facade and both actors. The actor
        // system belongs to the base class and outlives the members declared here, so the two
        // actors this class created are stopped explicitly.
        service.Stop();
        system.StopActor(session, 30);
        system.StopActor(telemetry, 30);
    }

    // Parameters travel in the query for each verb, and the body is empty. Leaving out the REST
    // token tests the service's own admission, which comes before the route and its workspace
    // token.
    RestReply Send(const std::string& method, const std::string& subPath,
                   const std::vector<std::pair<std::string, std::string>>& pairs,
                   bool withRestToken = true)
    {
        return SendRest(service, port, method, "/external-files/" + subPath + "?" + Query(pairs),
                        "", {}, withRestToken);
    }

    // Neither the session nor the file system heard of the request.
    void ExpectUntouched(const std::string& what)
    {
        // Both recordings grow over a whole test. The check therefore covers each request sent so
        // far and suits only tests in which none was let through.
        EXPECT_TRUE(fake->Ops().empty()) << what;
        EXPECT_TRUE(checked->Get().empty()) << what;
    }

    std::shared_ptr<CheckedTokens> checked = std::make_shared<CheckedTokens>();
    std::shared_ptr<RecordingTelemetryClient::Recorded> recordedTelemetry =
        std::make_shared<RecordingTelemetryClient::Recorded>();
    ActorRef session;
    ActorRef telemetry;
    // Members of this class are destroyed before those of the base, so the service is gone before
    // the facade it points to.
    RestfulService service{"127.0.0.1", 0, "ExternalFilesRestTest"};
    uint16_t port = 0;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A complete request for a single-object file without the optional size and checksum. Tests append
// to it what they want to vary.
const Pairs SingleObjectBase = {{"workspaceAccessToken", AdminToken},
                                {"path", "/linked/a.bin"},
                                {"datastore", "bucket-store"},
                                {"object-id", "dir/a.bin"}};

// `base` is taken by value, so shared constants such as SingleObjectBase stay as they are. Pairs
// are appended and never replaced: a name that occurs in both lists is sent twice.
Pairs With(Pairs base, const Pairs& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

} // namespace

// Covers how "size" and "checksum" are read: both or neither, names in any case, and the size as a
// plain unsigned decimal number of 64 bits.
TEST_F(ExternalFilesRestTest, SingleObjectFileParametersBecomeTheCallOrAClearRefusal)
{
    struct Case
    {
        Pairs extra;
        // The metadata the file system receives, or "" when the request is refused with `error`.
        std::string metadata;
        // Empty for a request that must be accepted; the loop chooses its branch by this field.
        std::string error;
    };
    // Presence is checked before content. An empty size without a checksum gets this text, while
    // an empty size next to a checksum is reported as an empty parameter.
    const std::string together = "--size and --checksum must be provided together";
    // The largest accepted size is 18446744073709551615, which is 2^64 - 1; one more is refused
    // and does not wrap to 0. A minus sign is refused even for -0, so -1 cannot turn into a huge
    // number. One leading plus is allowed and dropped, but blanks, a second sign, hexadecimal
    // digits and trailing letters are not.
    const Case cases[] = {
        {{}, "none", ""},
        {{{"size", "12"}, {"checksum", "etag-1"}}, "12,etag-1", ""},
        {{{"size", "+12"}, {"checksum", "etag-1"}}, "12,etag-1", ""},
        {{{"size", "0"}, {"checksum", "etag-0"}}, "0,etag-0", ""},
        {{{"SIZE", "7"}, {"Checksum", "e"}}, "7,e", ""},
        {{{"size", "18446744073709551615"}, {"checksum", "e"}}, "18446744073709551615,e", ""},
        {{{"size", "12x"}, {"checksum", "e"}}, "", "Invalid size value: 12x"},
        {{{"size", "-1"}, {"checksum", "e"}}, "", "Invalid size value: -1"},
        {{{"size", "-0"}, {"checksum", "e"}}, "", "Invalid size value: -0"},
        {{{"size", "++1"}, {"checksum", "e"}}, "", "Invalid size value: ++1"},
        {{{"size", "+"}, {"checksum", "e"}}, "", "Invalid size value: +"},
        {{{"size", " 1"}, {"checksum", "e"}}, "", "Invalid size value:  1"},
        {{{"size", "0x10"}, {"checksum", "e"}}, "", "Invalid size value: 0x10"},
        {{{"size", "18446744073709551616"}, {"checksum", "e"}},
         "",
         "Invalid size value: 18446744073709551616"},
        {{{"size", "12"}}, "", together},
        {{{"checksum", "e"}}, "", together},
        {{{"size", ""}}, "", together},
        {{{"size", ""}, {"checksum", "e"}}, "", "Empty required parameter 'size' is not allowed!"},
        {{{"size", "5"}, {"checksum", ""}},
         "",
         "Empty required parameter 'checksum' is not allowed!"},
    };
    for (const Case& c : cases)
    {
        // Without this the expected list of calls would also contain those of earlier rows, and a
        // refused row could not be told from an accepted one before it.
        fake->ClearCalls();
        const RestReply reply = Send("PUT", "single-object-file", With(SingleObjectBase, c.extra));
        const std::string what = Query(c.extra);
        if (c.error.empty())
        {
            EXPECT_EQ(reply.status, 200) << what << ": " << reply.body;
            EXPECT_EQ(reply.body, "") << what;
            // Compares the whole list, so the call must have been made exactly once. The last
            // argument is "none" without size and checksum, otherwise the two joined by a comma:
            // "+12" and "etag-1" become "12,etag-1".
            EXPECT_EQ(ArgsOf("CreateSingleObjectFile"),
                      (std::vector<std::vector<std::string>>{
                          {"/linked/a.bin", "bucket-store", "dir/a.bin", c.metadata}}))
                << what;
            continue;
        }
        EXPECT_EQ(reply.status, 400) << what;
        EXPECT_EQ(reply.body, c.error) << what;
        EXPECT_TRUE(fake->Ops().empty()) << what;
    }
    // Refused parameters never reached the session either: one check per accepted request.
    EXPECT_EQ(checked->Get().size(), 6u);
}

// A missing parameter and an empty one give the same answer. Each row supplies what is checked
// earlier and leaves out the next item, which pins down the order: token, path, then the
// parameters of the sub-path, with "datastore" before "object-id".
TEST_F(ExternalFilesRestTest, EachRequiredParameterIsNamedWhenMissingOrEmpty)
{
    struct Case
    {
        std::string method;
        std::string subPath;
        Pairs pairs;
        std::string missing;
    };
    const Pairs tokenOnly = {{"workspaceAccessToken", AdminToken}};
    const Case cases[] = {
        {"PUT", "single-object-file", {}, "workspaceAccessToken"},
        {"PUT", "single-object-file", {{"workspaceAccessToken", ""}}, "workspaceAccessToken"},
        {"PUT", "single-object-file", tokenOnly, "path"},
        {"PUT", "single-object-file", With(tokenOnly, {{"path", "/f"}}), "datastore"},
        {"PUT", "single-object-file", With(tokenOnly, {{"path", "/f"}, {"datastore", "s"}}),
         "object-id"},
        {"PUT", "http-link-file", With(tokenOnly, {{"path", "/f"}}), "url"},
        {"PUT", "http-link-file", With(tokenOnly, {{"path", "/f"}, {"url", ""}}), "url"},
        {"PUT", "http-link-file-url", With(tokenOnly, {{"path", ""}, {"url", "http://h/x"}}),
         "path"},
        {"PUT", "http-link-file-url", With(tokenOnly, {{"path", "/f"}}), "url"},
        // An unserved sub-path is looked at only after the proof and the path.
        {"PUT", "no-such-thing", {{"path", "/f"}}, "workspaceAccessToken"},
        {"PUT", "no-such-thing", tokenOnly, "path"},
        {"GET", "single-object-file", {{"path", "/f"}}, "workspaceAccessToken"},
        {"GET", "single-object-file", tokenOnly, "path"},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send(c.method, c.subPath, c.pairs);
        const std::string what = c.method + " " + c.subPath + "?" + Query(c.pairs);
        EXPECT_EQ(reply.status, 400) << what;
        EXPECT_EQ(reply.body, "Empty required parameter '" + c.missing + "' is not allowed!")
            << what;
    }
    // The administrator's token was present in many rows, yet the session was not asked: the
    // parameters have to be complete first.
    ExpectUntouched("missing parameters");
}

TEST_F(ExternalFilesRestTest, UnservedVerbsAndSubPathsAreNotImplemented)
{
    // PUT looks at the token and the path before the sub-path, so both are supplied here.
    // Otherwise the answer would be 400 for a missing parameter and not 405.
    const Pairs complete = {{"workspaceAccessToken", AdminToken}, {"path", "/f"}};
    // Sub-paths are compared exactly, so other capitals or an extra "/x" are not served.
    // "http-link-file" can be written but has no GET.
    const std::vector<std::pair<std::string, std::string>> requests = {
        {"GET", "no-such-thing"},       {"GET", "Single-Object-File"},
        {"GET", "http-link-file"},      {"GET", ""},
        {"PUT", "Single-Object-File"},  {"PUT", "single-object-file/x"},
        {"POST", "single-object-file"}, {"DELETE", "single-object-file"},
    };
    for (const auto& [method, subPath] : requests)
    {
        const RestReply reply = Send(method, subPath, complete);
        EXPECT_EQ(reply.status, 405) << method << " " << subPath;
        EXPECT_EQ(reply.body, "This operation is not implemented.") << method << " " << subPath;
    }
    // A GET to an unserved sub-path fails on the sub-path, not on the missing token.
    EXPECT_EQ(Send("GET", "no-such-thing", {}).status, 405);
    ExpectUntouched("unserved requests");
}

TEST_F(ExternalFilesRestTest, TheHttpRequestsNeverPassASizeAndGetNamesStoreAndObject)
{
    // The URL has a query of its own, so the comparisons below also show that it passes through
    // the request's query undamaged.
    const std::string url = "https://files.example/a.bin?X-Amz-Signature=abc";
    ASSERT_EQ(Send("PUT", "http-link-file",
                   {{"workspaceAccessToken", AdminToken}, {"path", "/web/a.bin"}, {"url", url}})
                  .status,
              200);
    ASSERT_EQ(Send("PUT", "http-link-file-url",
                   {{"workspaceAccessToken", AdminToken}, {"path", "/web/a.bin"}, {"url", url}})
                  .status,
              200);
    // The "none" in third place is the size and checksum: a link to a URL is created and updated
    // without them.
    EXPECT_EQ(ArgsOf("CreateHttpFile"),
              (std::vector<std::vector<std::string>>{{"/web/a.bin", url, "none"}}));
    EXPECT_EQ(ArgsOf("UpdateHttpFileUrl"),
              (std::vector<std::vector<std::string>>{{"/web/a.bin", url, "none"}}));

    const Pairs get = {{"workspaceAccessToken", AdminToken}, {"path", "/linked/a.bin"}};
    // The URL never reaches the answer.
    fake->SetResult("GetExternalFileInfo", ExternalFileInfo{.objectId = "dir/\"a\".bin",
                                                            .url = "https://s3.example/dir/a.bin",
                                                            .dataStoreName = "bucket-store"});
    RestReply reply = Send("GET", "single-object-file", get);
    EXPECT_EQ(reply.status, 200);
    // Only the store and the object are returned. The quotes in the object id must come back
    // escaped, or the answer would not be valid JSON.
    EXPECT_EQ(reply.body, R"({"datastore":"bucket-store","objectId":"dir/\"a\".bin"})");
    // The data store was removed since: its name is no longer known.
    fake->SetResult("GetExternalFileInfo", ExternalFileInfo{.objectId = "dir/a.bin",
                                                            .url = "https://s3.example/dir/a.bin",
                                                            .dataStoreName = std::nullopt});
    reply = Send("GET", "single-object-file", get);
    EXPECT_EQ(reply.status, 200);
    // Without a store name the member is left out entirely; it is not written as null or as an
    // empty string.
    EXPECT_EQ(reply.body, R"({"objectId":"dir/a.bin"})");
    EXPECT_EQ(ArgsOf("GetExternalFileInfo"),
              (std::vector<std::vector<std::string>>{{"/linked/a.bin"}, {"/linked/a.bin"}}));
    // Two PUT and two GET requests make four checks, so reading the information needs the
    // administrator's token as much as writing does.
    EXPECT_EQ(checked->Get(), std::vector<std::string>(4, AdminToken));
    // The external-file operations record nothing.
    EXPECT_TRUE(recordedTelemetry->Updates().empty());
}

// The requests are complete apart from whose token they carry, so the refusal can come only from
// the session's check.
TEST_F(ExternalFilesRestTest, AMembersTokenIsRefusedBeforeAnyFileSystemCall)
{
    const Pairs member = {{"workspaceAccessToken", MemberToken}, {"path", "/f"}};
    const std::vector<std::pair<std::string, Pairs>> requests = {
        {"GET single-object-file", member},
        {"PUT single-object-file",
         With(member, {{"datastore", "s"}, {"object-id", "o"}, {"size", "3"}, {"checksum", "e"}})},
        {"PUT http-link-file", With(member, {{"url", "http://h/x"}})},
        {"PUT http-link-file-url", With(member, {{"url", "http://h/x"}})},
    };
    for (const auto& [request, pairs] : requests)
    {
        // Method and sub-path share one string, split at the blank: "PUT http-link-file" gives
        // "PUT" and "http-link-file".
        const std::string method = request.substr(0, request.find(' '));
        const RestReply reply = Send(method, request.substr(request.find(' ') + 1), pairs);
        EXPECT_EQ(reply.status, 400) << request;
        EXPECT_EQ(reply.body, "Admin access required") << request;
    }
    // Each of the four requests asked the session once, and none went on to the file system.
    EXPECT_EQ(checked->Get(), std::vector<std::string>(4, MemberToken));
    EXPECT_TRUE(fake->Ops().empty());
}

TEST_F(ExternalFilesRestTest, WithoutTheRestTokenNothingIsAskedOrCreated)
{
    // The workspace token is valid here. It must not make up for the missing REST token, so the
    // service answers 401 with an empty body and the route is not reached.
    const Pairs admin = {{"workspaceAccessToken", AdminToken}, {"path", "/f"}};
    const std::vector<std::pair<std::string, Pairs>> requests = {
        {"single-object-file", With(admin, {{"datastore", "s"}, {"object-id", "o"}})},
        {"http-link-file", With(admin, {{"url", "http://h/x"}})},
        {"http-link-file-url", With(admin, {{"url", "http://h/x"}})},
    };
    for (const auto& [subPath, pairs] : requests)
    {
        const RestReply reply = Send("PUT", subPath, pairs, /*withRestToken=*/false);
        EXPECT_EQ(reply.status, 401) << subPath;
        EXPECT_EQ(reply.body, "") << subPath;
    }
    EXPECT_EQ(Send("GET", "single-object-file", admin, false).status, 401);
    ExpectUntouched("requests without the REST token");
}

TEST_F(ExternalFilesRestTest, FailuresOfTheFileSystemPassThroughUnchangedAndNothingIsWritten)
{
    // Two different exception types are set up. Both must give status 400 with the exception's own
    // text as the body, since that text tells the client what went wrong.
    fake->SetError("CreateHttpFile", HttpLinkFileException("The URL returned 404 Not Found"));
    fake->SetError("GetExternalFileInfo", FileSystemException("Not a single-object file"));
    RestReply reply =
        Send("PUT", "http-link-file",
             {{"workspaceAccessToken", AdminToken}, {"path", "/f"}, {"url", "http://h/x"}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "The URL returned 404 Not Found");
    reply =
        Send("GET", "single-object-file", {{"workspaceAccessToken", AdminToken}, {"path", "/f"}});
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Not a single-object file");
}

TEST_F(ExternalFilesRestTest, NoLogLineTraceOrErrorTextHoldsTheTokenOrTheUrlSignature)
{
    // The search is for the signature alone and not for the full URL, so a text that shows a
    // shortened or rewritten URL with the signature still in it is caught too.
    const std::string signature = "Sig0d9e8f7a6b5c";
    const std::string url = "https://bucket.example/o.bin?X-Amz-Signature=" + signature;
    // Makes the update fail for the administrator as well, so that the error path of a request
    // with a signed URL is among the texts searched.
    fake->SetError("UpdateHttpFileUrl",
                   HttpLinkFileException("The new URL content size does not match"));
    // Has to exist before the first request, so that the facade events taken at the end cover the
    // whole test.
    FacadeFixtureSupport::Tracing tracing;
    std::vector<std::string> bodies;
    {
        LogCapture capture;
        // The member's token leads through the refusals and the administrator's through the calls,
        // five requests each, including one to a sub-path that is not served.
        for (const std::string& token : {AdminToken, MemberToken})
        {
            const Pairs base = {{"workspaceAccessToken", token}, {"path", "/f"}};
            for (const char* subPath : {"http-link-file", "http-link-file-url"})
            {
                bodies.push_back(Send("PUT", subPath, With(base, {{"url", url}})).body);
            }
            bodies.push_back(Send("PUT", "single-object-file",
                                  With(base, {{"datastore", "s"}, {"object-id", "o"}}))
                                 .body);
            bodies.push_back(Send("GET", "single-object-file", base).body);
            bodies.push_back(Send("PUT", "nowhere", base).body);
        }
        const auto records = capture.GetRecords();
        // An empty capture would make the search below meaningless, so at least one log line is
        // required.
        EXPECT_FALSE(records.empty());
        for (const LogCapture::Record& record : records)
        {
            for (const std::string& secret : {AdminToken, MemberToken, signature})
            {
                EXPECT_EQ(record.text.find(secret), std::string::npos) << record.text;
            }
        }
    }
    for (const std::string& event : FacadeFixtureSupport::TakeFacadeEvents())
    {
        for (const std::string& secret : {AdminToken, MemberToken, signature})
        {
            EXPECT_EQ(event.find(secret), std::string::npos) << event;
        }
    }
    for (const std::string& body : bodies)
    {
        for (const std::string& secret : {AdminToken, MemberToken, signature})
        {
            EXPECT_EQ(body.find(secret), std::string::npos) << body;
        }
    }
    // The URL reached the file system whole.
    EXPECT_EQ(ArgsOf("CreateHttpFile").at(0).at(1), url);
}

TEST_F(ExternalFilesRestTest, AFilespaceWithoutExternalFilesRefusesAfterTheCheck)
{
    // Replaces the fixture's handler by one without a facade, which stands for a filespace that
    // has no external files.
    service.RegisterHandler("external-files",
                            std::make_shared<ExternalFilesRest>(nullptr, session, telemetry));
    const Pairs base = {{"path", "/f"}, {"url", "http://h/x"}};
    // The member is refused for lacking rights and does not learn that the operation is
    // unavailable; only the administrator gets as far as the 405. The check of the token therefore
    // has to stay ahead of the test for a missing facade.
    RestReply reply =
        Send("PUT", "http-link-file", With(base, {{"workspaceAccessToken", MemberToken}}));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, "Admin access required");
    reply = Send("PUT", "http-link-file", With(base, {{"workspaceAccessToken", AdminToken}}));
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(reply.body, "This operation is not implemented.");
    // Both tokens reached the session, in the order of the requests.
    EXPECT_EQ(checked->Get(), (std::vector<std::string>{MemberToken, AdminToken}));
}

} // namespace ExternalFilesRestTestLocal
