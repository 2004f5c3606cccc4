#include "FileSystem/Auth/UserSessionHelper.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Auth/AccessChangeObserver.h"
#include "FileSystem/Auth/AccessEntryKeys.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingMetaStore.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace UserSessionHelperTestLocal {

using namespace Auth;

// Records each share list it is told as "OnAccessChanged(<count>)" in the shared call log.
class RecordingAccessObserver : public CallableActor<AccessChangeObserver>
{
public:
    explicit RecordingAccessObserver(std::shared_ptr<CallLog> log)
        : log(std::move(log))
    {}

    void OnAccessChanged(std::vector<ShareAccess> shares) override
    {
        log->Record("OnAccessChanged(" + std::to_string(shares.size()) + ")", 0);
    }

private:
    std::shared_ptr<CallLog> log;
};

const PrincipalKey Alice{"alice", "", UserPrincipalType};

// The helper on a scripted owner actor, over the recording metadata store (which also serves as
// the stale-metadata registry) and a recording access observer, all on one call log.
class UserSessionHelperTest : public ::testing::Test
{
protected:
    UserSessionHelperTest()
    {
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [log = log] {
            return std::make_unique<RecordingMetaStore>(log);
        });
        observer = system.CreateActorOf(system.GetDefaultDispatcher(), "Observer", [log = log] {
            return std::make_unique<RecordingAccessObserver>(log);
        });
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "UserSession",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    ~UserSessionHelperTest() override
    {
        OnOwner([this](ResumableActor&) { helper.reset(); });
        system.StopActor(owner, 10);
        system.StopActor(observer, 10);
        system.StopActor(metaStore, 10);
    }

    // A fresh recording store, so that its registration ids start at 1 again.
    void NewMetaStore()
    {
        if (metaStore)
        {
            system.StopActor(metaStore, 10);
        }
        metaStore = system.CreateActorOf(
            system.GetDefaultDispatcher(), "MetaStore" + std::to_string(++stores),
            [log = log] { return std::make_unique<RecordingMetaStore>(log); });
        system.RunUntilIdle();
    }

    // The calls without the "MetaStore." of the store's records.
    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls = log->Calls();
        for (std::string& call : calls)
        {
            if (call.rfind("MetaStore", 0) == 0)
            {
                call.erase(0, call.find('.') + 1);
            }
        }
        return calls;
    }

    void Make(FilespaceVersion version, TupleRange range = GetAuthKeySpaceRange(6))
    {
        OnOwner([&](ResumableActor& actor) {
            helper =
                std::make_unique<UserSessionHelper>(actor, metaStore, metaStore, range, version);
        });
    }

    // Runs the work on the owner's fiber and rethrows what it threw.
    void OnOwner(const std::function<void(ResumableActor&)>& work)
    {
        std::exception_ptr error;
        bool ran = false;
        owner->Tell(std::make_unique<ScriptMessage>([&](ResumableActor& actor) {
                        try
                        {
                            work(actor);
                        }
                        catch (...)
                        {
                            error = std::current_exception();
                        }
                        ran = true;
                    }),
                    nullptr);
        system.RunUntilIdle();
        ASSERT_TRUE(ran);
        if (error)
        {
            std::rethrow_exception(error);
        }
    }

    void Do(const std::function<void(UserSessionHelper&)>& work)
    {
        OnOwner([&](ResumableActor&) { work(*helper); });
    }

    std::function<bool(const ConstTuple&)> RegisteredFilter()
    {
        return ActorsTest::RunInActor<RecordingMetaStore>(
            system, metaStore, [](RecordingMetaStore& store) {
                EXPECT_EQ(store.observers.size(), 1u);
                return store.observerFilters.at(store.observers.begin()->first);
            });
    }

    TestActorSystem system;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    ActorRef metaStore;
    int stores = 0;
    ActorRef observer;
    ActorRef owner;
    std::unique_ptr<UserSessionHelper> helper;
};

TEST_F(UserSessionHelperTest, KeyStackVersionGatesTheCacheAndStaleMetadataSteps)
{
    struct Case
    {
        FilespaceVersion version;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {FilespaceVersion::V3,
         {"OnAccessChanged(0)", "RegisterObserver(0)", "DeregisterObserver(1)"}},
        {FilespaceVersion::V7,
         {"FetchRange", "PinRanges(1, 1)", "RegisterStaleMetaObserver", "FetchRange",
          "OnAccessChanged(0)", "RegisterObserver(0)", "DeregisterStaleMetaObserver(1)",
          "DeregisterObserver(2)"}},
    };
    for (const Case& c : cases)
    {
        log->entries.clear();
        NewMetaStore();
        Make(c.version);
        const LoggedInUser user{{Alice, {}}, nullptr};
        Do([&](UserSessionHelper& h) {
            h.SetAccessObserver(observer);
            h.Start();
            h.BeforeLogin(Alice, nullptr);
            h.AfterLogin(Alice, {});
            h.AfterLogout(&user);
        });
        EXPECT_EQ(Calls(), c.calls) << c.version;
    }
}

TEST_F(UserSessionHelperTest, ASecondLoginIsRefusedBeforeAnyRegistration)
{
    Make(FilespaceVersion::V7);
    const LoggedInUser current{{PrincipalKey{"bob", "", UserPrincipalType}, {}}, nullptr};
    try
    {
        Do([&](UserSessionHelper& h) { h.BeforeLogin(Alice, &current); });
        FAIL() << "a second login went through";
    }
    catch (const InvalidStateException& error)
    {
        EXPECT_NE(std::string(error.what()).find("Already logged in: bob"), std::string::npos);
    }
    EXPECT_TRUE(Calls().empty());
}

TEST_F(UserSessionHelperTest, NotificationFilterDropsAuthIndexKeysEvenInsideTheRange)
{
    const boost::uuids::uuid principal{};
    const FileId file(NodeId(3u), 5);
    struct Case
    {
        const char* what;
        TupleRange range;
        Tuple key;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"access entry", GetAuthKeySpaceRange(16), MakeAccessEntryKey(16, principal, file), true},
        {"other key space", GetAuthKeySpaceRange(16), MakeAccessEntryKey(6, principal, file),
         false},
        {"index key in a wide range",
         TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())),
         MakeTuple(std::uint8_t{129}, file, principal), false},
        {"beyond the index in a wide range",
         TupleRange(MakeTuple(TupleElement::Min()), MakeTuple(TupleElement::Max())),
         MakeTuple(std::uint8_t{130}), true},
    };
    for (const Case& c : cases)
    {
        Make(FilespaceVersion::V7, c.range);
        Do([](UserSessionHelper& h) { h.RegisterAsMetaStoreObserver(); });
        EXPECT_EQ(RegisteredFilter()(c.key), c.passes) << c.what;
        Do([](UserSessionHelper& h) { h.DeregisterAsMetaStoreObserver(); });
    }
}

TEST_F(UserSessionHelperTest, RegistrationsAreNeitherDoubledNorDroppedTwice)
{
    Make(FilespaceVersion::V7);
    const LoggedInUser user{{Alice, {}}, nullptr};
    LogCapture capture;
    Do([&](UserSessionHelper& h) {
        h.AfterLogout(nullptr); // right after construction: nothing to drop, nothing to log
        h.RegisterAsMetaStoreObserver();
        h.RegisterAsMetaStoreObserver();
        h.AfterLogout(&user);
        h.AfterLogout(&user);
    });
    EXPECT_EQ(Calls(), (std::vector<std::string>{"RegisterObserver(0)", "DeregisterObserver(1)"}));
    std::size_t logouts = 0;
    for (const auto& record : capture.GetRecords())
    {
        logouts += record.text == "alice logged out." ? 1 : 0;
    }
    EXPECT_EQ(logouts, 2u);
}

TEST_F(UserSessionHelperTest, AFailedDeregistrationKeepsItsIdForTheNextLogout)
{
    Make(FilespaceVersion::V7);
    Do([](UserSessionHelper& h) { h.AfterLogin(Alice, {}); });
    log->failing.insert("MetaStore.DeregisterObserver(1)");
    EXPECT_THROW(Do([](UserSessionHelper& h) { h.AfterLogout(nullptr); }), InvalidStateException);
    log->failing.clear();
    Do([](UserSessionHelper& h) { h.AfterLogout(nullptr); });
    EXPECT_EQ(Calls(), (std::vector<std::string>{"RegisterObserver(0)", "DeregisterObserver(1)",
                                                 "DeregisterObserver(1)"}));
}

TEST_F(UserSessionHelperTest, WithoutAnAccessObserverNothingIsToldAndReadingItFails)
{
    Make(FilespaceVersion::V3);
    Do([this](UserSessionHelper& h) {
        h.NotifyAccessChange({ShareAccess{}});
        try
        {
            h.GetAccessObserver();
            ADD_FAILURE() << "an observer was returned";
        }
        catch (const InvalidStateException& error)
        {
            const std::string text = error.what();
            EXPECT_NE(text.find("UserSessionActor was not completely initialized!"),
                      std::string::npos);
            EXPECT_NE(
                text.find("An access observer should be set before executing this operation!"),
                std::string::npos);
        }
        h.SetAccessObserver(observer);
        EXPECT_EQ(h.GetAccessObserver(), observer);
        h.NotifyAccessChange({ShareAccess{}});
        h.SetAccessObserver(nullptr);
        h.NotifyAccessChange({ShareAccess{}});
    });
    EXPECT_EQ(Calls(), std::vector<std::string>{"OnAccessChanged(1)"});
}

TEST_F(UserSessionHelperTest, AVersionWithoutKeyStackFailsConstruction)
{
    EXPECT_THROW(Make(FilespaceVersion(99)), FilespaceVersionException);
}

} // namespace UserSessionHelperTestLocal
