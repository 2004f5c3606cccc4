/*
 * Drives an OSXHost actor through a HostOSAdapter on a TestActorSystem and compares, as text, the
 * change records its observers receive. Registration goes straight to the actor through
 * ActorsTest::Call, while notifications go through the adapter and are handled when Send runs the
 * system until idle. A test therefore registers first, sends next, and reads the outcome with
 * Take, which also empties the observer for the following step. The same calls are also made on a
 * NullHostOS and after the actor has stopped, where they must do nothing.
 */
#include "Actors/ExternalMethodEventHandler.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/HostOSAdapter.h"
#include "FileSystem/Client/NullHostOS.h"
#include "FileSystem/Client/OSXHost.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace HostOsTestLocal {

// One change record as an observer saw it: "<type>:<kind>:<path>:<id>" for file changes,
// "<type>:<path>:<id>:<attribute>" for attribute changes.
class RecordingObserver final : public FileSystemObserver
{
public:
    // The text depends on the dynamic type of args.data: a file change of type 1 and kind 0 for
    // path "x" with a nil id becomes "1:0:x:" followed by Nil(). Data of neither known type leaves
    // just the type and a colon.
    void OnFileSystemChanged(const FileSystemChangedArgs& args) override
    {
        std::string text = std::to_string(args.type) + ":";
        if (const auto* file = dynamic_cast<const FileSystemFileChangeData*>(args.data.get()))
        {
            text += std::to_string(file->kind) + ":" + file->path + ":" + file->id.ToString();
        }
        else if (const auto* attribute =
                     dynamic_cast<const FileSystemAttributeChangeData*>(args.data.get()))
        {
            text +=
                attribute->path + ":" + attribute->id.ToString() + ":" + attribute->attributeName;
        }
        // Throwing before push_back keeps the failed record out of records, and clearing the flag
        // first limits the failure to a single call.
        if (failNext)
        {
            failNext = false;
            THROW_EXCEPTION(InvalidStateException("observer broken"));
        }
        records.push_back(text);
    }

    // Leaves records empty, so that a later Take returns just what arrived in between; the loop
    // over versions relies on this.
    std::vector<std::string> Take() { return std::exchange(records, {}); }

    bool failNext = false;

private:
    std::vector<std::string> records;
};

using Handler = ExternalMethodEventHandler<FileSystemObserver, const FileSystemChangedArgs&>;

class HostOsTest : public ::testing::Test
{
protected:
    HostOsTest()
    {
        host = system.CreateActorOf(system.GetDefaultDispatcher(), OSXHost::Name,
                                    [] { return std::make_unique<OSXHost>(); });
        adapter = std::make_shared<HostOSAdapter>(host);
    }

    ~HostOsTest() override
    {
        // A test that stops the actor itself sets host to null, which keeps it from being stopped
        // a second time here.
        if (host)
        {
            system.StopActor(host, 10);
        }
    }

    // Builds a new handler on each call, so deregistering with its result works only because
    // handlers are matched by equality rather than by object. The handler is given a plain
    // pointer, so the observer has to stay alive while records can still be delivered.
    static std::shared_ptr<FileSystemChangeHandler> HandlerOf(RecordingObserver& observer)
    {
        return std::make_shared<Handler>(&observer, &FileSystemObserver::OnFileSystemChanged);
    }

    void Register(RecordingObserver& observer)
    {
        ActorsTest::Call(system, host, &FileSystemObservable::RegisterObserver,
                         HandlerOf(observer));
    }

    // Makes the calls through the adapter, then lets the host handle them.
    void Send(const std::function<void(HostOS&)>& calls)
    {
        calls(*adapter);
        // The expectations read the observer right after Send returns, so the host must have
        // handled its messages by then.
        system.RunUntilIdle();
    }

    static std::string Nil() { return FileId::Nil().ToString(); }
    static std::string Id() { return FileId(NodeId(2u), 9).ToString(); }

    // Declared first and so destroyed last: the system outlives the host reference and the
    // adapter, and the destructor body can still use it to stop the actor.
    TestActorSystem system;
    ActorRef host;
    std::shared_ptr<HostOS> adapter;
    RecordingObserver observer;
};

TEST_F(HostOsTest, ChangeCallsBecomeRecordsInOrder)
{
    Register(observer);
    Send([](HostOS& os) {
        os.NotifyFileChanged("a/f", FileId(NodeId(2u), 9));
        os.NotifyFileRemoved("a/g", FileId(NodeId(2u), 9));
        os.NotifyMetadataChanged("a/b");
        os.NotifyAttributeChanged("a/f", FileId(NodeId(2u), 9), "user.tag");
    });
    // Four calls give five records, because a metadata change is published twice, as kind 3 and
    // then kind 2. That call carries no id, hence the nil one.
    EXPECT_EQ(observer.Take(),
              (std::vector<std::string>{"1:0:a/f:" + Id(), "1:1:a/g:" + Id(), "1:3:a/b:" + Nil(),
                                        "1:2:a/b:" + Nil(), "3:a/f:" + Id() + ":user.tag"}));
}

TEST_F(HostOsTest, IgnoredCallsPublishNothing)
{
    Register(observer);
    Send([](HostOS& os) {
        os.OnMounted("/mnt/fs");
        os.OnHostEventA();
        os.OnUnmounted();
        os.NotifySharesChanged(ShareAccessList(1), true);
        os.NotifyCacheStateChanged(true);
        os.NotifyEntryEvicted(FileId(NodeId(2u), 9));
        os.OnHostFlagB(true);
        os.NotifyConnectionStateChanged(false);
        os.NotifyAllInvalidated();
        // Still served after the ignored calls.
        os.NotifyFileChanged("x", FileId::Nil());
    });
    // A single record shows both that the nine calls before it published nothing and that the host
    // went on working.
    EXPECT_EQ(observer.Take(), std::vector<std::string>{"1:0:x:" + Nil()});
}

TEST_F(HostOsTest, VisiblePathsFollowTheFilespaceVersion)
{
    Register(observer);
    // The pair published for the root: kind 3, then kind 2, with an empty path between the colons
    // and a nil id.
    const std::vector<std::string> root{"1:3::" + Nil(), "1:2::" + Nil()};
    const struct
    {
        FilespaceVersion version;
        std::vector<std::string> removed;
        std::vector<std::string> added;
        std::vector<std::string> expected;
    } cases[] = {
        {FilespaceVersion::V4, {"x"}, {"y"}, root},
        {FilespaceVersion::V4, {}, {}, root},
        {FilespaceVersion::V6, {}, {}, root},
        {FilespaceVersion::V6,
         {"x", "z"},
         {"y"},
         {"1:1:x:" + Nil(), "1:1:z:" + Nil(), "1:0:y:" + Nil(), root[0], root[1]}},
    };
    // Under V4 the path lists leave no trace and just the root pair appears. Under V6 removals
    // come first, then additions, each in list order, and the root pair closes the sequence: two
    // removed and one added path give five records.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.version.GetValue());
        // Must stay in scope until Send returns, since the host handles the call inside it.
        ScopedFilespaceVersion version(c.version);
        Send([&](HostOS& os) { os.NotifyVisiblePathsChanged(c.removed, c.added); });
        EXPECT_EQ(observer.Take(), c.expected);
    }
}

TEST_F(HostOsTest, ObserversAreKeptOnceInRegistrationOrder)
{
    RecordingObserver second;
    Register(observer);
    Register(second);
    // Were the repeated registration kept as a second entry, the observer would take two records
    // below instead of one.
    Register(observer);
    Send([](HostOS& os) { os.NotifyFileChanged("a", FileId::Nil()); });
    EXPECT_EQ(observer.Take().size(), 1u);
    EXPECT_EQ(second.Take().size(), 1u);

    // An equal handler, built anew, deregisters; one never registered changes nothing.
    ActorsTest::Call(system, host, &FileSystemObservable::DeregisterObserver, HandlerOf(observer));
    RecordingObserver stranger;
    ActorsTest::Call(system, host, &FileSystemObservable::DeregisterObserver, HandlerOf(stranger));
    Send([](HostOS& os) { os.NotifyFileChanged("b", FileId::Nil()); });
    EXPECT_TRUE(observer.Take().empty());
    EXPECT_EQ(second.Take(), std::vector<std::string>{"1:0:b:" + Nil()});

    // A null handler is refused, and the exception raised for it reaches the caller through
    // ActorsTest::Call.
    EXPECT_THROW(ActorsTest::Call(system, host, &FileSystemObservable::RegisterObserver,
                                  std::shared_ptr<FileSystemChangeHandler>()),
                 InvalidArgumentException);
}

TEST_F(HostOsTest, ObserverFailureStaysOnTheHostAndLaterCallsFlow)
{
    RecordingObserver second;
    Register(observer);
    Register(second);
    // The failing observer is registered ahead of the second one, so its exception comes before
    // the second could be given record "a".
    observer.failNext = true;
    EXPECT_NO_THROW(Send([](HostOS& os) {
        os.NotifyFileChanged("a", FileId::Nil());
        os.NotifyFileChanged("b", FileId::Nil());
        os.NotifyFileRemoved("c", FileId::Nil());
    }));
    // The failed record reaches no later observer; the next ones reach all, in call order.
    EXPECT_EQ(observer.Take(), (std::vector<std::string>{"1:0:b:" + Nil(), "1:1:c:" + Nil()}));
    EXPECT_EQ(second.Take(), (std::vector<std::string>{"1:0:b:" + Nil(), "1:1:c:" + Nil()}));
}

TEST_F(HostOsTest, CallsWithoutARunningHostDoNothing)
{
    const auto everyCall = [](HostOS& os) {
        os.OnMounted("/mnt/fs");
        os.OnHostEventA();
        os.OnUnmounted();
        os.NotifyFileChanged("a", FileId::Nil());
        os.NotifyFileRemoved("a", FileId::Nil());
        os.NotifyMetadataChanged("a");
        os.NotifyAttributeChanged("a", FileId::Nil(), "n");
        os.NotifyVisiblePathsChanged({}, {});
        os.NotifySharesChanged({}, false);
        os.NotifyCacheStateChanged(false);
        os.NotifyEntryEvicted(FileId::Nil());
        os.OnHostFlagB(false);
        os.NotifyConnectionStateChanged(true);
        os.NotifyAllInvalidated();
    };
    NullHostOS beforeStart;
    EXPECT_NO_THROW(everyCall(beforeStart));

    Register(observer);
    system.StopActor(host, 10);
    // Tells the fixture's destructor that the actor is already stopped; the adapter stays in use
    // for the calls below.
    host = nullptr;
    EXPECT_NO_THROW(Send(everyCall));
    EXPECT_TRUE(observer.Take().empty());

    // An empty reference is refused at construction, unlike a reference to an actor that stopped
    // later.
    EXPECT_THROW(HostOSAdapter{ActorRef()}, InvalidArgumentException);
}

TEST_F(HostOsTest, DebugConditionSlowsEachRecordDown)
{
    Register(observer);
    DebugPointManager::Enable();
    DebugPointManager::Instance().SetCondition("SlowDownNotificationSend");
    LogCapture capture;
    Send([](HostOS& os) { os.NotifyFileChanged("a", FileId::Nil()); });
    // The condition is set on a shared instance, so it is reset before the checks to keep it from
    // slowing later tests.
    DebugPointManager::Instance().ResetCondition("SlowDownNotificationSend");
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Sleeping before sending notification..."));
    // The record is delayed, not dropped.
    EXPECT_EQ(observer.Take().size(), 1u);
}

} // namespace HostOsTestLocal
