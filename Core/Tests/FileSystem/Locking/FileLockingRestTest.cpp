// The route "fileLocking" on the real REST service over loopback, in front of an actor that
// serves the lock audit with a programmed result and writes down the policies it was asked for.

#include "FileSystem/Locking/FileLockingRest.h"

#include "Actors/ActorSystem.h"
#include "Actors/CallableActor.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Locking/FileLockingAuditBase.h"
#include "Rest/RestTestClient.h"
#include "Rest/RestfulService.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace FileLockingRestTestLocal {
namespace {

// Shared by the test thread and the audit actor. The tests set result and fail before sending the
// request that reads them; policies is filled by the actor and emptied by the test, both under the
// mutex.
struct AuditRecord
{
    std::mutex mutex;
    std::vector<int> policies;
    FileLockingAuditResult result;
    bool fail = false;
};

class ScriptedAudit : public CallableActor<FileLockingAuditBase>
{
public:
    explicit ScriptedAudit(std::shared_ptr<AuditRecord> record)
        : record(std::move(record))
    {}

    FileLockingAuditResult AuditFileLocks(ListLocksPolicy policy) override
    {
        const std::lock_guard lock(record->mutex);
        // Recorded before the failure check, so a call that throws still leaves its policy behind.
        // An empty list therefore means that the audit was not reached at all.
        record->policies.push_back(static_cast<int>(policy));
        if (record->fail)
        {
            // The message matters: the last test expects it unchanged as the body of a 400 reply.
            throw InvalidStateException("Lock listing failed");
        }
        return record->result;
    }

private:
    std::shared_ptr<AuditRecord> record;
};

// The node number serves both as the first part of the file id and as the holder's node, so
// Lock(5, type, 3, ...) yields the id "3:5". Path and kind stay unset; a test that wants them in
// the answer fills them in afterwards.
FileLockAuditEntry Lock(std::uint64_t counter, KeyRangeLocking::LockType type, std::uint32_t node,
                        const std::string& machine, const std::string& user)
{
    FileLockAuditEntry entry;
    entry.fileId = FileId(node, counter);
    entry.lockType = type;
    entry.holderNodeId = node;
    entry.holderMachineName = machine;
    entry.holderUserName = user;
    return entry;
}

// Poco iterates an object's values sorted by key, whatever their order in the parsed text. The
// result shows which keys exist, not the order in which the reply wrote them.
std::vector<std::string> KeysOf(const Poco::JSON::Object& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object)
    {
        keys.push_back(key);
    }
    return keys;
}

class FileLockingRestTest : public ::testing::Test
{
protected:
    // The handler needs the actor reference, so the actor is created first, and the route is
    // registered before the service starts.
    FileLockingRestTest()
    {
        audit = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                     [this] { return std::make_unique<ScriptedAudit>(record); });
        service.RegisterHandler("fileLocking", std::make_shared<FileLockingRest>(audit));
        service.Start();
        const std::string endpoint = service.GetEndpoints().front();
        // The service is given port 0, which lets the system pick a free one, so the real port is
        // known only after Start. It is the text after the last colon: an endpoint ending in
        // ":54321" gives 54321.
        port = static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
    }

    // The service stops first, so that no request is still being routed to the actor when the
    // actor is stopped.
    ~FileLockingRestTest() override
    {
        service.Stop();
        system.StopActor(audit, 30);
    }

    RestReply Send(const std::string& method, const std::string& target, bool withToken = true)
    {
        return SendRest(service, port, method, target, "", {}, withToken);
    }

    // Hands over the recorded policies and leaves the list empty, so that each check sees only the
    // requests sent since the previous one.
    std::vector<int> TakePolicies()
    {
        const std::lock_guard lock(record->mutex);
        return std::exchange(record->policies, {});
    }

    // Declared before the actor system and the service, and so destroyed after both. The actor
    // factory reads this member, and the actor keeps its own shared pointer to the record.
    std::shared_ptr<AuditRecord> record = std::make_shared<AuditRecord>();
    ActorSystem system{std::make_unique<ClientDispatcher>(1)};
    ActorRef audit;
    RestfulService service{"127.0.0.1", 0, "FileLockingRestTest"};
    uint16_t port = 0;
};

using KeyRangeLocking::LockType;

} // namespace

TEST_F(FileLockingRestTest, ParametersBecomeThePolicyTrueInAnyLetterCaseOnly)
{
    struct Case
    {
        std::string query;
        int policy;
    };
    // The flags add up: extended is 1 and resolvePaths is 2, so both give 3. Parameter names and
    // the value "true" match in any letter case, but "1", "yes" and an empty value count as false.
    // "true%20" decodes to "true" plus a space and no longer matches. An unknown parameter is
    // ignored, not refused.
    const Case cases[] = {
        {"", 0},
        {"?extended=true", 1},
        {"?resolvePaths=TRUE", 2},
        {"?RESOLVEPATHS=True&extended=tRuE", 3},
        {"?extended=1&resolvePaths=yes", 0},
        {"?extended=&resolvePaths=false", 0},
        {"?extended=true%20", 0},
        {"?other=true", 0},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send("GET", "/fileLocking/locks" + c.query);
        EXPECT_EQ(reply.status, 200) << c.query << ": " << reply.body;
        // Comparing with a one-element list also proves that each request asked the audit exactly
        // once.
        EXPECT_EQ(TakePolicies(), std::vector<int>{c.policy}) << c.query;
    }
}

TEST_F(FileLockingRestTest, AnswerListsFileAndParentLocksWithHoldersInKeyOrder)
{
    FileLockAuditEntry file = Lock(5, LockType::Exclusive, 3, "build-host", "ana");
    file.path = boost::filesystem::path("/docs/a.docx");
    file.kind = FsEntry::Type::File;
    FileLockAuditEntry link = Lock(6, LockType::ConcurrentRead, 4, "UNKNOWN", "UNKNOWN");
    link.kind = FsEntry::Type::Link;
    // Neither path nor kind is set here, so both the "path" and the "type" key have to be missing
    // from its entry.
    FileLockAuditEntry odd = Lock(7, static_cast<LockType>(9), 4, "UNKNOWN", "UNKNOWN");
    FileLockAuditEntry parent = Lock(8, LockType::ProtectedWrite, 3, "build-host", "ana");
    parent.path = boost::filesystem::path("/docs");
    parent.kind = FsEntry::Type::Directory;
    record->result.fileLocks = {file, link, odd};
    record->result.parentLocks = {parent};

    const RestReply reply = Send("GET", "/fileLocking/locks?resolvePaths=TRUE");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Looks at the raw text because parsing loses key order and layout. Position 1 means that the
    // body is an opening brace followed directly by a line break, four spaces and "fileLocks".
    EXPECT_EQ(reply.body.find("\n    \"fileLocks\""), 1u) << reply.body.substr(0, 40);
    const auto document = Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(KeysOf(*document), (std::vector<std::string>{"fileLocks", "parentLocks"}));

    const auto files = document->getArray("fileLocks");
    ASSERT_EQ(files->size(), 3u);
    const auto first = files->getObject(0);
    EXPECT_EQ(KeysOf(*first),
              (std::vector<std::string>{"holder", "id", "lockType", "path", "type"}));
    EXPECT_EQ(first->getValue<std::string>("id"), "3:5");
    EXPECT_EQ(first->getValue<std::string>("lockType"), "Exclusive");
    EXPECT_EQ(first->getValue<std::string>("path"), "/docs/a.docx");
    EXPECT_EQ(first->getValue<std::string>("type"), "file");
    const auto holder = first->getObject("holder");
    EXPECT_EQ(KeysOf(*holder), (std::vector<std::string>{"machineName", "nodeId", "userName"}));
    EXPECT_EQ(holder->getValue<std::string>("machineName"), "build-host");
    EXPECT_EQ(holder->getValue<std::uint32_t>("nodeId"), 3u);
    EXPECT_EQ(holder->getValue<std::string>("userName"), "ana");

    // A kind other than a file reads "dir"; without a path the key is absent.
    const auto second = files->getObject(1);
    EXPECT_EQ(KeysOf(*second), (std::vector<std::string>{"holder", "id", "lockType", "type"}));
    EXPECT_EQ(second->getValue<std::string>("lockType"), "ConcurrentRead");
    EXPECT_EQ(second->getValue<std::string>("type"), "dir");
    EXPECT_EQ(second->getObject("holder")->getValue<std::string>("machineName"), "UNKNOWN");
    EXPECT_EQ(second->getObject("holder")->getValue<std::string>("userName"), "UNKNOWN");
    // A lock type outside the known ones is written as the empty text.
    const auto third = files->getObject(2);
    EXPECT_EQ(KeysOf(*third), (std::vector<std::string>{"holder", "id", "lockType"}));
    EXPECT_EQ(third->getValue<std::string>("lockType"), "");

    const auto parents = document->getArray("parentLocks");
    ASSERT_EQ(parents->size(), 1u);
    EXPECT_EQ(parents->getObject(0)->getValue<std::string>("type"), "dir");
    EXPECT_EQ(parents->getObject(0)->getValue<std::string>("path"), "/docs");
    EXPECT_EQ(parents->getObject(0)->getValue<std::string>("lockType"), "ProtectedWrite");
}

// Both keys have to be present even when there is nothing to list: getArray gives a null pointer
// for a missing key, and the size check would then fail.
TEST_F(FileLockingRestTest, NoLocksGiveTwoEmptyArrays)
{
    const RestReply reply = Send("GET", "/fileLocking/locks");
    ASSERT_EQ(reply.status, 200);
    const auto document = Poco::JSON::Parser().parse(reply.body).extract<Poco::JSON::Object::Ptr>();
    EXPECT_EQ(document->getArray("fileLocks")->size(), 0u);
    EXPECT_EQ(document->getArray("parentLocks")->size(), 0u);
}

TEST_F(FileLockingRestTest, OtherPathsVerbsAFailedAuditAndAMissingTokenAreRefused)
{
    struct Case
    {
        std::string method;
        std::string target;
        bool withToken;
        int status;
        std::string body;
    };
    const std::string notImplemented = "This operation is not implemented.";
    // Unlike the parameter names, the path is case-sensitive: "Locks" is answered like an unknown
    // operation. The request without a token targets a valid path, so its 401 with an empty body
    // comes from the missing token alone.
    const Case cases[] = {
        {"GET", "/fileLocking", true, 405, notImplemented},
        {"GET", "/fileLocking/Locks", true, 405, notImplemented},
        {"POST", "/fileLocking/locks", true, 405, notImplemented},
        {"PUT", "/fileLocking/locks", true, 405, notImplemented},
        {"DELETE", "/fileLocking/locks", true, 405, notImplemented},
        {"GET", "/fileLocking/locks?resolvePaths=true", false, 401, ""},
    };
    for (const Case& c : cases)
    {
        const RestReply reply = Send(c.method, c.target, c.withToken);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.target;
        // Shows that the refusal came before the audit was asked, not merely that its result was
        // withheld.
        EXPECT_TRUE(TakePolicies().empty()) << c.method << " " << c.target;
    }

    // The service drops a trailing '/' before routing; the handler itself compares exactly.
    FileLockingRest handler(audit);
    std::ostringstream out;
    // Called directly, without the service in between, so the slash reaches the handler and the
    // exception itself can be seen instead of a 405 reply.
    EXPECT_THROW(handler.Get("locks/", {}, {}, nullptr, &out), NotImplementedException);
    EXPECT_TRUE(TakePolicies().empty());

    // Set last, because the flag stays on for every later audit of this fixture. The actor's
    // exception comes back through the service as status 400 with the message as the body.
    record->fail = true;
    const RestReply failed = Send("GET", "/fileLocking/locks");
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.body, "Lock listing failed");
}

} // namespace FileLockingRestTestLocal
