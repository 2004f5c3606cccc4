// The web-service client actor over a scripted fetcher: the request each operation hands the
// fetcher (method, path, query, bearer, body, error message, fetcher call), the service-account
// token's shape, the look-ups by name and the order of LoginToFilespace's requests.

#include "FileSystem/Auth/UserSession/WebServiceClientActor.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Utils/Base64.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Common/Utils/CallerPriority.h"
#include "FileSystem/Common/Utils/WebServiceFetcherBase.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/FiberSizedStack.h"
#include "Support/Actors/TestActorSystem.h"

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace WebServiceClientActorTestLocal {

using ActorsTest::Call;
using Auth::WebServiceClientSettings;
using Auth::WebServiceLoginClient;
using Auth::WebServiceMemberClient;

// One request as the fetcher received it, with the call it came through.
struct Sent
{
    std::string call;
    FetchParams params;
    MessagePriority priority = 0;
};

std::string Text(const std::optional<SecureString>& token)
{
    return token ? std::string(token->data(), token->size()) : "<none>";
}

std::string QueryText(const FetchParams& params)
{
    if (!params.query)
    {
        return "<none>";
    }
    std::string text;
    for (const auto& [name, value] : *params.query)
    {
        text += (text.empty() ? "" : "&") + name + "=" + value;
    }
    return text;
}

// The reply to one request: computed from it, or a failure.
using Reply = std::function<Poco::Dynamic::Var(const FetchParams&)>;

// Shared between the test and the fetcher actor. The fetcher's methods are const, yet they can
// record requests and use up replies because they write through the shared pointer and not to
// members of their own.
struct FetcherScript
{
    std::vector<Sent> sent;
    std::deque<Reply> replies;
    std::string url;
};

class ScriptedFetcher : public CallableActor<WebServiceFetcherBase>
{
public:
    explicit ScriptedFetcher(std::shared_ptr<FetcherScript> script)
        : script(std::move(script))
    {}

    // The stored URL differs from the one handed in, so a test can tell that a URL read back came
    // from the fetcher and is not an echo kept by the client actor.
    void SetUrl(const std::string& url) override { script->url = url + "/as-stored"; }
    std::string GetUrl() const override { return script->url; }
    Poco::JSON::Object::Ptr Fetch(const FetchParams& params) const override
    {
        // extract throws when the reply holds another type, so a request that comes through Fetch
        // needs a JSON object scripted for it, and one through FetchArray needs an array.
        return Next("Fetch", params).extract<Poco::JSON::Object::Ptr>();
    }
    Poco::JSON::Array::Ptr FetchArray(const FetchParams& params) const override
    {
        return Next("FetchArray", params).extract<Poco::JSON::Array::Ptr>();
    }
    void FetchNoContent(const FetchParams& params) const override
    {
        // The reply's value is dropped, which is why Nothing() suits these requests. A Fail reply
        // still throws from here.
        Next("FetchNoContent", params);
    }

private:
    Poco::Dynamic::Var Next(const std::string& call, const FetchParams& params) const
    {
        // Recorded before the reply is looked up, so a request that fails, or has no reply
        // scripted, still shows in `sent`. The priority is read while the fetcher serves the call,
        // which makes it the one the client's call arrived with.
        script->sent.push_back({call, params, CallerPriority()});
        if (script->replies.empty())
        {
            throw std::logic_error("no reply scripted for " + params.path);
        }
        // Copied because pop_front destroys the queue's own element. It is popped before it runs,
        // so a reply that throws is used up too and is not served again to the next request.
        const Reply reply = script->replies.front();
        script->replies.pop_front();
        return reply(params);
    }

    std::shared_ptr<FetcherScript> script;
};

// The text is captured by value and parsed anew on each call. Malformed JSON therefore fails when
// the request arrives and not when the test scripts it.
Reply Json(const std::string& text)
{
    return [text](const FetchParams&) { return Poco::JSON::Parser().parse(text); };
}

// An empty value, for the requests sent through FetchNoContent. Fetch and FetchArray could not
// extract an object or array from it.
Reply Nothing()
{
    return [](const FetchParams&) { return Poco::Dynamic::Var(); };
}

// Keeps the concrete type E, so what is thrown is the very type the test scripted and the caller
// can be checked for that type. The lambda needs its written return type: it has no return
// statement, so it would otherwise be deduced as void and not fit Reply.
template <typename E>
Reply Fail(const E& error)
{
    return [error](const FetchParams&) -> Poco::Dynamic::Var { THROW_EXCEPTION(E(error)); };
}

// The SCRAM challenge: the client's nonce with more appended.
Reply ServerFirst()
{
    // This reply has to be computed from the request: in SCRAM the server's nonce must begin with
    // the client's, which is known only once the first message has arrived.
    return [](const FetchParams& params) {
        const auto first =
            Poco::JSON::Parser().parse(*params.body).extract<Poco::JSON::Object::Ptr>();
        const std::string nonce =
            Base64Decode(first->getValue<std::string>("clientNonce")) + "server part";
        Poco::JSON::Object::Ptr reply = new Poco::JSON::Object;
        reply->set("fullNonce", Base64EncodeSingleLine(nonce));
        reply->set("iterations", 15000);
        reply->set("salt", Base64EncodeSingleLine(std::string("salt of the user")));
        return Poco::Dynamic::Var(reply);
    };
}

// The workspace id in here differs from the ids the tests pass in and from the one in accountJson,
// so a path or body shows which source an operation took its id from.
const std::string memberJson =
    R"({"id":"6a1f4c9e-0b1d-4e8f-9a2b-3c4d5e6f7a8b","user":null,"joinedOn":"2026-01-01",)"
    R"("ePrivateKeyByUserKey":"ePriv","eInvitationPrivateKeyByMemberKey":"eInv",)"
    R"("workspace":{"id":"ws-from-member"},"invitation":{"eWorkspaceCommonKeyByInvitationKey":"eCommon"}})";
const std::string accountJson =
    R"({"id":"acc","workspaceId":"ws-of-account","memberId":"m","name":"n",)"
    R"("serviceIdentity":{"eAccountKeyByServiceIdentitySecretKey":"eAccount"}})";
const std::string tokensJson =
    R"({"accessToken":"fs-access","accessTokenTtl":60,"refreshToken":"fs-refresh","refreshTokenTtl":600})";
const std::string userLoginJson =
    R"({"accessToken":"user-access","userEncryptedKey":"AAAA","userEncryptedKeySalt":"AAAA",)"
    R"("userEncryptedKeyIterations":15000})";

SecureString Secure(const std::string& text)
{
    return SecureString(text.begin(), text.end());
}

class WebServiceClientActorTest : public testing::Test
{
protected:
    // The client's factory reads `fetcher`, so the fetcher actor is created and assigned first.
    // RunUntilIdle lets both actors start before a test sends its first call.
    WebServiceClientActorTest()
    {
        fetcher =
            system.CreateActorOf(system.GetDefaultDispatcher(), "WebServiceFetcherActor",
                                 [this] { return std::make_unique<ScriptedFetcher>(script); });
        client =
            system.CreateActorOf(system.GetDefaultDispatcher(), "WebServiceClientActor", [this] {
                return std::make_unique<Auth::WebServiceClientActor>(fetcher);
            });
        system.RunUntilIdle();
    }

    // Stopping in the destructor's body ends the actors while the script and both references still
    // exist; the members are destroyed only after it.
    ~WebServiceClientActorTest() override { system.Stop(10); }

    // Appends behind whatever is still queued. A reply left over from an earlier step would be
    // served first and shift the later ones, so the scripted count has to match the requests sent.
    void Script(std::initializer_list<Reply> replies)
    {
        script->replies.insert(script->replies.end(), replies);
    }

    // The requests so far as "<call> <method> <path> ?<query> bearer=<token> body=<body>
    // error=<message>".
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> lines;
        for (const Sent& sent : script->sent)
        {
            const FetchParams& p = sent.params;
            // The certificate mark is added only when a request carries one. The expected lines
            // have no such mark, so comparing whole lines also proves that no certificate was
            // sent.
            lines.push_back(sent.call + " " + p.method + " " + p.path + " ?" + QueryText(p) +
                            " bearer=" + Text(p.token) + " body=" + p.body.value_or("<none>") +
                            " error=" + p.errorMessage.value_or("<none>") +
                            (p.certificate ? " certificate" : ""));
        }
        return lines;
    }

    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const Sent& sent : script->sent)
        {
            paths.push_back(sent.params.path);
        }
        return paths;
    }

    // The workspace name is fixed to "Workspace", which shows up in the look-up by name. The
    // logins made through this helper all end in an exception before the filespace is looked up,
    // so no test here scripts a filespace list.
    Auth::FilespaceLoginResult Login(const std::string& user, const std::string& secret,
                                     const std::string& filespace = "alpha")
    {
        return Call(system, client, &WebServiceLoginClient::LoginToFilespace, user, Secure(secret),
                    std::string("Workspace"), filespace);
    }

    TestActorSystem system;
    std::shared_ptr<FetcherScript> script = std::make_shared<FetcherScript>();
    ActorRef fetcher;
    ActorRef client;
};

// Table-driven: a row holds the replies to script, the call to make and the full request lines to
// expect. The calls capture `token` by reference, which holds because the table is used up inside
// this function.
TEST_F(WebServiceClientActorTest, EachOperationSendsTheRequestOfItsRow)
{
    const SecureString token = Secure("tok");
    struct Row
    {
        std::string name;
        std::vector<Reply> replies;
        std::function<void()> call;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"FetchWorkspaceMember",
         {Json(memberJson)},
         [&] {
             Call(system, client, &WebServiceMemberClient::FetchWorkspaceMember, std::string("ws"),
                  token);
         },
         {"Fetch GET workspaces/ws/members/me ?<none> bearer=tok body=<none> error=<none>"}},
        {"FetchCurrentPrincipal",
         {Json(R"({"principalId":"6a1f4c9e-0b1d-4e8f-9a2b-3c4d5e6f7a8b","isAdmin":true})")},
         [&] {
             Call(system, client, &WebServiceMemberClient::FetchCurrentPrincipal, std::string("ws"),
                  std::string("fs"), token);
         },
         {"Fetch GET workspaces/ws/filespaces/fs/principals/me ?<none> bearer=tok body=<none> "
          "error=<none>"}},
        {"FetchServiceAccount",
         {Json(accountJson)},
         [&] { Call(system, client, &WebServiceMemberClient::FetchServiceAccount, token); },
         {"Fetch GET service-accounts/me ?<none> bearer=tok body=<none> error=<none>"}},
        {"ServiceAccountLogin",
         {Json(accountJson)},
         [&] {
             // Only the part before the second colon becomes the bearer: "p:id:secret" is sent as
             // "p:id", and the secret appears nowhere in the request line.
             Call(system, client, &WebServiceLoginClient::ServiceAccountLogin,
                  Secure("p:id:secret"));
         },
         {"Fetch GET service-accounts/me ?<none> bearer=p:id body=<none> error=<none>"}},
        {"InvalidateUserToken",
         {Nothing()},
         [&] { Call(system, client, &WebServiceLoginClient::InvalidateUserToken, token); },
         {R"(FetchNoContent PUT user-login/invalidate ?<none> bearer=<none> body={"accessToken":"tok"} error=<none>)"}},
        {"WorkspaceLogin",
         {Json(R"({"tokens":{"accessToken":"wst"},"currentMember":)" + memberJson + "}")},
         [&] {
             Call(system, client, &WebServiceLoginClient::WorkspaceLogin, std::string("ws"), token);
         },
         {R"(Fetch POST workspace-login ?ephemeral=true bearer=tok body={"workspaceId":"ws"} )"
          "error=You do not have permission to log into this workspace."}},
        {"ServiceAccountWorkspaceLogin",
         {Json(memberJson)},
         [&] {
             // Of the four fields only the workspace id and the access token reach the request.
             // The wrapped account key and the secret stay with the client, as the expected line
             // with no body shows.
             Call(system, client, &WebServiceLoginClient::ServiceAccountWorkspaceLogin,
                  Auth::ServiceAccountLoginData{"ws", token, "eAccount", Secure("s")});
         },
         {"Fetch GET workspaces/ws/members/me ?<none> bearer=tok body=<none> error=<none>"}},
        {"InvalidateWorkspaceToken",
         {Nothing()},
         [&] { Call(system, client, &WebServiceLoginClient::InvalidateWorkspaceToken, token); },
         {R"(FetchNoContent PUT workspace-login/invalidate ?<none> bearer=<none> body={"accessToken":"tok"} error=<none>)"}},
        {"FilespaceLogin",
         {Json(tokensJson)},
         [&] {
             Call(system, client, &WebServiceLoginClient::FilespaceLogin, std::string("ws"),
                  std::string("fs"), token);
         },
         {R"(Fetch POST workspaces/ws/filespace-login ?<none> bearer=tok body={"filespaceId":"fs"} error=<none>)"}},
        {"InvalidateFilespaceToken",
         {Nothing()},
         [&] {
             // The token to invalidate travels in the body and the request has no bearer. The user
             // and workspace invalidations have the same form, and the refresh sends its refresh
             // token that way too.
             Call(system, client, &WebServiceLoginClient::InvalidateFilespaceToken,
                  std::string("ws"), token);
         },
         {R"(FetchNoContent PUT workspaces/ws/filespace-login/invalidate ?<none> bearer=<none> body={"accessToken":"tok"} error=<none>)"}},
        {"RefreshFilespaceToken",
         {Json(tokensJson)},
         [&] {
             Call(system, client, &WebServiceLoginClient::RefreshFilespaceToken, std::string("ws"),
                  token);
         },
         {R"(Fetch POST workspaces/ws/filespace-login/refresh ?<none> bearer=<none> body={"refreshToken":"tok"} error=<none>)"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        script->sent.clear();
        // assign replaces the queue instead of appending to it, so a row that leaves a reply
        // unused cannot shift the replies of the rows after it.
        script->replies.assign(row.replies.begin(), row.replies.end());
        row.call();
        EXPECT_EQ(Requests(), row.expected);
    }
}

// Walks both SCRAM messages. The bodies hold nonces chosen during the exchange, so they are
// checked in parts and not as whole strings.
TEST_F(WebServiceClientActorTest, UserLoginSendsTheScramBodiesAndReturnsTheParsedReply)
{
    Script({ServerFirst(), Json(userLoginJson)});
    const Auth::UserLoginData user = Call(system, client, &WebServiceLoginClient::UserLogin,
                                          std::string("user@example.com"), Secure("password"));
    EXPECT_EQ(std::string(user.accessToken.data(), user.accessToken.size()), "user-access");
    EXPECT_EQ(user.userEncryptedKeyIterations, 15000);

    ASSERT_EQ(script->sent.size(), 2u);
    const FetchParams& first = script->sent[0].params;
    EXPECT_EQ(first.method + " " + first.path, "POST user-login/first");
    // The three optionals are tested together: the first message carries no bearer, no query and
    // no error message of its own. The final message differs in having both a query and a message.
    EXPECT_FALSE(first.token || first.query || first.errorMessage);
    EXPECT_NE(first.body->find(R"("email":"user@example.com")"), std::string::npos);
    const FetchParams& final = script->sent[1].params;
    EXPECT_EQ(final.method + " " + final.path + " ?" + QueryText(final),
              "POST user-login/final ?ephemeral=true");
    EXPECT_FALSE(final.token);
    EXPECT_EQ(final.errorMessage, "Invalid email or password.");
    const auto body = Poco::JSON::Parser().parse(*final.body).extract<Poco::JSON::Object::Ptr>();
    // The client's nonce decodes to 24 bytes, so cutting those off the combined nonce must leave
    // exactly the text that ServerFirst appended. A client that sent back only its own nonce, or
    // altered the server's part, fails here.
    EXPECT_EQ(Base64Decode(body->getValue<std::string>("fullNonce")).substr(24), "server part");
    EXPECT_EQ(Base64Decode(body->getValue<std::string>("proof")).size(), 64u);

    // The fetcher's failure (here a refused proof) reaches the caller as it is.
    Script({ServerFirst(), Fail(UnauthorizedException("Invalid email or password."))});
    EXPECT_EQ(ThrownMessage<UnauthorizedException>([&] {
                  Call(system, client, &WebServiceLoginClient::UserLogin,
                       std::string("user@example.com"), Secure("wrong"));
              }),
              "Invalid email or password.");
}

TEST_F(WebServiceClientActorTest, IdsTravelAsOnePathSegment)
{
    const SecureString token = Secure("tok");
    // The replies are served in the order of the four calls below, so reordering a call means
    // reordering its reply as well.
    Script({Json(memberJson),
            Json(R"({"principalId":"6a1f4c9e-0b1d-4e8f-9a2b-3c4d5e6f7a8b","isAdmin":false})"),
            Json(tokensJson), Nothing()});
    Call(system, client, &WebServiceMemberClient::FetchWorkspaceMember, std::string("a/b?c#d"),
         token);
    Call(system, client, &WebServiceMemberClient::FetchCurrentPrincipal, std::string(".."),
         std::string("x/../y%"), token);
    Call(system, client, &WebServiceLoginClient::RefreshFilespaceToken,
         std::string("../../service-accounts/me?"), token);
    Call(system, client, &WebServiceLoginClient::InvalidateFilespaceToken, std::string("."), token);
    // A reserved character inside an id is escaped, so "a/b?c#d" becomes "a%2Fb%3Fc%23d", and "%"
    // itself becomes "%25". An id that is just "." or ".." has its dots escaped too, since a path
    // reader would otherwise resolve it as a dot segment. Dots inside a longer id stay, as in
    // "x%2F..%2Fy%25".
    EXPECT_EQ(Paths(), (std::vector<std::string>{
                           "workspaces/a%2Fb%3Fc%23d/members/me",
                           "workspaces/%2E%2E/filespaces/x%2F..%2Fy%25/principals/me",
                           "workspaces/..%2F..%2Fservice-accounts%2Fme%3F/filespace-login/refresh",
                           "workspaces/%2E/filespace-login/invalidate",
                       }));
}

TEST_F(WebServiceClientActorTest, ServiceAccountTokensSplitAtTheSecondColon)
{
    // A token of the wrong shape fails before any request.
    for (const std::string bad : {"", "no colon", "ends:", "p:only-two"})
    {
        SCOPED_TRACE(bad);
        // None of the four texts has a second colon: the first two have no colon and the last two
        // have one. There is thus no place to split the bearer from the secret.
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                      Call(system, client, &WebServiceLoginClient::ServiceAccountLogin,
                           Secure(bad));
                  }),
                  "Invalid service account token");
    }
    // Checked after the whole loop, so it covers all four malformed tokens: not even a part of one
    // went out.
    EXPECT_TRUE(script->sent.empty());

    struct Row
    {
        std::string token;
        std::string bearer;
        std::string secret;
    };
    // Everything after the second colon is the secret, further colons included: "p:id:s1:s2" gives
    // the bearer "p:id" and the secret "s1:s2". This split also takes an empty secret, which
    // IsServiceAccountLogin turns down, so the two functions do not accept the same set of tokens.
    for (const Row& row : {Row{"p:id:s1:s2", "p:id", "s1:s2"}, Row{"p:id:", "p:id", ""},
                           Row{"p:id:secret", "p:id", "secret"}})
    {
        SCOPED_TRACE(row.token);
        script->sent.clear();
        Script({Json(accountJson)});
        const Auth::ServiceAccountLoginData login =
            Call(system, client, &WebServiceLoginClient::ServiceAccountLogin, Secure(row.token));
        EXPECT_EQ(Text(script->sent.at(0).params.token), row.bearer);
        EXPECT_EQ(Text(login.accessToken), row.bearer);
        EXPECT_EQ(Text(login.secret), row.secret);
        // The workspace id and the wrapped key come from the reply, while the access token and the
        // secret above come from splitting the token.
        EXPECT_EQ(login.workspaceId, "ws-of-account");
        EXPECT_EQ(login.eAccountKeyByServiceIdentitySecretKey, "eAccount");
    }
}

TEST(WebServiceClientActorShape, IsServiceAccountLoginWantsThreeNonEmptyFieldsAndNoUser)
{
    struct Row
    {
        std::string user;
        std::string secret;
        bool expected;
    };
    // The first row is the sole match. The others fail for one reason each: a user is given, a
    // field is missing, one of the three fields is empty ("a::c" has no middle), there is a fourth
    // field, or the secret is empty.
    for (const Row& row : {Row{"", "a:b:c", true}, Row{"someone", "a:b:c", false},
                           Row{"", "a:b", false}, Row{"", ":b:c", false}, Row{"", "a::c", false},
                           Row{"", "a:b:", false}, Row{"", "a:b:c:d", false}, Row{"", "", false}})
    {
        EXPECT_EQ(Auth::IsServiceAccountLogin(row.user, Secure(row.secret)), row.expected)
            << "'" << row.user << "' '" << row.secret << "'";
    }
}

// The shape is read on the actor's fiber stack whatever the secret's length: a long password or
// token pasted into a login must neither take the process down nor change the answer.
TEST(WebServiceClientActorShape, ALongSecretIsReadWithinAFibersStack)
{
    // The four secrets put the long field first, last, alone and in front of three more fields.
    // The first two have three non-empty fields and count as a service account's; the third has
    // one field and the fourth has four.
    const std::string longField(200000, 'a');
    const std::vector<std::string> secrets = {longField + ":b:c", "a:b:" + longField, longField,
                                              longField + ":b:c:d"};
    std::vector<std::function<bool()>> checks;
    for (const std::string& secret : secrets)
    {
        // The check keeps a reference to the element of `secrets`, which is const and outlives
        // `checks`, so the reference stays valid until the answers are in.
        checks.emplace_back([&secret] { return Auth::IsServiceAccountLogin("", Secure(secret)); });
    }
    EXPECT_EQ(ActorsTest::AnswersOnAFibersStack(checks),
              (std::vector<bool>{true, true, false, false}));
}

TEST_F(WebServiceClientActorTest, LoginToFilespaceTakesTheRoadTheSecretsShapeChooses)
{
    // The service account's road: no workspace look-up by name; a secret that does not unwrap
    // the account key fails before the filespace is looked up.
    Script({Json(accountJson), Json(memberJson)});
    // Base64 has no colon in its alphabet, so the token keeps its three fields and takes the
    // service account's road. The key is well formed but does not match the account's wrapped key,
    // hence the exception.
    EXPECT_THROW(Login("", "p:id:" + Base64EncodeSingleLine(std::string(32, 'k'))),
                 WrongCredentialsException);
    // The member is fetched under "ws-of-account", the id from the account's reply; the name
    // "Workspace" passed by Login is not used on this road.
    EXPECT_EQ(Paths(), (std::vector<std::string>{"service-accounts/me",
                                                 "workspaces/ws-of-account/members/me"}));

    // The user's road (a token with an empty secret field is not a service account's), in
    // order: SCRAM, the workspace's id by name, the workspace login, and the key, which fails
    // here before the filespace is looked up.
    script->sent.clear();
    // Four replies for the four requests expected below. A fifth request, such as a filespace
    // look-up, would find the queue empty and throw std::logic_error instead of the expected
    // exception.
    Script({ServerFirst(), Json(userLoginJson), Json(R"({"id":"ws-by-name"})"),
            Json(R"({"tokens":{"accessToken":"wst"},"currentMember":)" + memberJson + "}")});
    // The user is empty in both logins of this test, so only the secret's empty third field sends
    // this one down the user's road.
    EXPECT_THROW(Login("", "p:id:"), WrongCredentialsException);
    EXPECT_EQ(Requests().at(2),
              "Fetch GET workspace-login/config ?queryType=name&queryValue=Workspace bearer=<none> "
              "body=<none> error=No workspace with this name.");
    EXPECT_EQ(Paths(), (std::vector<std::string>{"user-login/first", "user-login/final",
                                                 "workspace-login/config", "workspace-login"}));
    // The id sent is the one the look-up by name returned, and not the "ws-from-member" inside the
    // member's record.
    EXPECT_EQ(*script->sent[3].params.body, R"({"workspaceId":"ws-by-name"})");
}

TEST_F(WebServiceClientActorTest, AWorkspaceWithoutIdIsNotFound)
{
    // A missing id and a null id are separate cases in JSON, and both must end as not found
    // instead of putting an empty id into the next path.
    for (const std::string reply : {R"({})", R"({"id":null})"})
    {
        SCOPED_TRACE(reply);
        Script({ServerFirst(), Json(userLoginJson), Json(reply)});
        EXPECT_EQ(
            ThrownMessage<ResourceNotFoundException>([&] { Login("user@example.com", "pw"); }),
            "No workspace with this name.");
        // An empty queue shows that the login got as far as the look-up by name and failed on its
        // reply, not on an earlier step. It also leaves nothing behind for the next round.
        EXPECT_EQ(script->replies.size(), 0u);
    }
    // A null reply object too.
    Script({ServerFirst(), Json(userLoginJson),
            [](const FetchParams&) { return Poco::Dynamic::Var(Poco::JSON::Object::Ptr()); }});
    EXPECT_THROW(Login("user@example.com", "pw"), ResourceNotFoundException);
    // The fetcher's own not-found passes as it is.
    Script(
        {ServerFirst(), Json(userLoginJson), Fail(ResourceNotFoundException("from the fetcher"))});
    EXPECT_EQ(ThrownMessage<ResourceNotFoundException>([&] { Login("user@example.com", "pw"); }),
              "from the fetcher");
}

TEST_F(WebServiceClientActorTest, RequestsTravelAtThePriorityOfTheCallBeingServed)
{
    Script({ServerFirst(), Json(userLoginJson)});
    // Sent at priority 5 so that the value can be recognised. The second request leaves after the
    // first reply has come back, so the priority must survive the wait between them.
    auto login = ActorsTest::SendCall(5, client, &WebServiceLoginClient::UserLogin,
                                      std::string("user@example.com"), Secure("password"));
    // The actors run here, so the future is ready before get(), which also rethrows a failure of
    // the login.
    system.RunUntilIdle();
    login.get();
    ASSERT_EQ(script->sent.size(), 2u);
    EXPECT_EQ(script->sent[0].priority, 5);
    EXPECT_EQ(script->sent[1].priority, 5);
}

TEST_F(WebServiceClientActorTest, SetAndGetTheUrlThroughTheFetcher)
{
    Call(system, client, &WebServiceClientSettings::SetWebServiceUrl, std::string("https://ws"));
    EXPECT_EQ(script->url, "https://ws/as-stored");
    // The suffix that the scripted fetcher added on storing comes back, so the client passes both
    // calls through and holds no URL of its own.
    EXPECT_EQ(Call(system, client, &WebServiceClientSettings::GetWebServiceUrl),
              "https://ws/as-stored");
    EXPECT_TRUE(script->sent.empty());
}

} // namespace WebServiceClientActorTestLocal
