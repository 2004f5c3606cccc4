/*
 * Runs an OsNotifier inside a small actor on a test actor system and checks which calls reach a
 * recording host. A record handed to Notify comes back to the actor as a throttled
 * ProcessNotification call, the notifier asks the actor for the entry's path, and the host call
 * follows with the root point stripped. The tests therefore hand over records inside an actor
 * task, let the system run until idle, and only then read the host's calls, the log and the
 * statistics. At most eight calls are in flight at a time, which is why bursts of ten and eleven
 * records appear below.
 */
#include "Actors/ActorStoppedException.h"
#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Client/FileSystemNotificationsControl.h"
#include "FileSystem/Client/OsNotifier.h"
#include "Metadata/FileAttributeRecords.h"
#include "Metadata/FsNotification.h"
#include "Support/Actors/RunInActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/FileSystem/RecordingHostOS.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace HostNotifierTestLocal {

// The two numbers show up in host calls and log lines joined by a colon, so Entry reads as 1:12
// and Deleted as 1:15. Refused and Deleted have no path in the actor's table, and each makes the
// lookup throw a different exception.
const FileId Top(1, 10);
const FileId Dir(1, 11);
const FileId Entry(1, 12);
const FileId Outside(1, 13);
const FileId Refused(1, 14);
const FileId Deleted(1, 15);

// A file-system actor in miniature: it owns a notifier, serves its throttled calls and answers
// its path lookups from a table. The notifier starts disabled, as the real actor's does.
class NotifyingActor : public CallableActor<FileSystemNotificationsControl>,
                       public OsNotifier::Owner
{
public:
    explicit NotifyingActor(HostOS& host)
        : host(host)
    {}

    void OnStart() override
    {
        // The notifier exists only once the actor has started, so a task that touches it must run
        // after this.
        notifier = std::make_unique<OsNotifier>(*this, host);
        notifier->SetEnabled(false);
    }
    void StopChildren() override
    {
        // The notifier is stopped before the base class does its part, so an actor that is stopped
        // with records still queued discards them here.
        notifier->Stop();
        CallableActor<FileSystemNotificationsControl>::StopChildren();
    }

    void ProcessNotification(std::unique_ptr<FsNotification> notification) override
    {
        // Noted before the dispatch, so a call whose record then fails still leaves its priority
        // behind.
        priorities.push_back(GetCurrentPriority());
        notifier->ProcessNotification(std::move(notification));
    }
    boost::filesystem::path GetNotificationEntryPath(const FileId& id) override
    {
        // Checked ahead of the table: Refused is not in it either, and would otherwise be reported
        // as a missing entry instead of a denied one.
        if (id == Refused)
        {
            THROW_EXCEPTION(AuthorizationException());
        }
        const auto found = paths.find(id);
        if (found == paths.end())
        {
            THROW_EXCEPTION(InvalidKeyException());
        }
        return found->second;
    }
    std::string GetNotificationRootPoint() const override { return rootPoint; }

    HostOS& host;
    std::unique_ptr<OsNotifier> notifier;
    // Full paths, from which the notifier takes the root point off: with "top" as root,
    // "top/dir/a" reaches the host as "dir/a". Outside lies beyond that root on purpose, so it
    // cannot be expressed relative to it.
    std::map<FileId, std::string> paths{
        {Top, "top"}, {Dir, "top/dir"}, {Entry, "top/dir/a"}, {Outside, "elsewhere/b"}};
    std::string rootPoint = "top";
    // The priority of each throttled call as it ran.
    std::vector<MessagePriority> priorities;
};

// A record that counts its destruction, to see queued records freed.
class CountedNotification : public MetadataNotification
{
public:
    CountedNotification(const FileId& id, int& destroyed)
        : MetadataNotification(id)
        , destroyed(destroyed)
    {}
    ~CountedNotification() override { ++destroyed; }

    // Refers to the test's own counter, which must outlive every record, including those still in
    // flight when the notifier stops.
    int& destroyed;
};

// Owns the actor system, the recording host and one running NotifyingActor. Tests reach the
// actor's state through OnActor, so that the notifier is used from within its actor.
class HostNotifierTest : public ::testing::Test
{
protected:
    HostNotifierTest()
    {
        actor = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem",
                                     [this] { return std::make_unique<NotifyingActor>(host); });
        // Lets the actor start, and so create its notifier, before the test body asks for it.
        system.RunUntilIdle();
    }

    template <typename Function>
    auto OnActor(Function function)
    {
        return ActorsTest::RunInActor<NotifyingActor>(system, actor, function);
    }

    // Hands the records to an enabled notifier in one go and runs the actors until idle.
    void NotifyAll(std::vector<std::unique_ptr<FsNotification>> records)
    {
        OnActor([&](NotifyingActor& self) {
            self.notifier->SetEnabled(true);
            for (auto& record : records)
            {
                // All records go in within one actor task, so none of their throttled calls can
                // run before the last one has been handed over.
                self.notifier->Notify(std::move(record));
            }
        });
        system.RunUntilIdle();
    }
    void Notify(std::unique_ptr<FsNotification> record)
    {
        std::vector<std::unique_ptr<FsNotification>> records;
        records.push_back(std::move(record));
        NotifyAll(std::move(records));
    }

    OsNotificationStatistics Statistics()
    {
        // The lambda returns by value, so the test gets a snapshot that later dispatches do not
        // change.
        return OnActor([](NotifyingActor& self) { return self.notifier->GetStatistics(); });
    }

    TestActorSystem system;
    RecordingHostOS host;
    ActorRef actor;
};

TEST_F(HostNotifierTest, BurstSendsEightAtOnceAndQueuesTheRestInArrivalOrder)
{
    std::vector<std::string> expected;
    OnActor([&](NotifyingActor& self) {
        self.notifier->SetEnabled(true);
        // Produced while serving an urgent call: the host calls must not inherit its priority.
        self.SetCurrentPriority(10);
        for (std::uint64_t i = 0; i < 10; ++i)
        {
            const FileId id(2, 100 + i);
            self.paths[id] = "top/f" + std::to_string(i);
            expected.push_back("FileChanged f" + std::to_string(i) +
                               " 2:" + std::to_string(100 + i));
            self.notifier->Notify(std::make_unique<PathChangedNotification>(id, 1));
        }
        // The queued count covers records in flight as well as those waiting: of ten records eight
        // are sent and two wait, yet queued reads 10. It falls only as calls complete, reaching 0
        // after the run below.
        const OsNotificationStatistics statistics = self.notifier->GetStatistics();
        EXPECT_EQ(statistics.inFlight, 8);
        EXPECT_EQ(statistics.queued[1], 10);
        EXPECT_TRUE(host.calls.empty()) << "the host is called only when the calls arrive";
    });
    system.RunUntilIdle();
    EXPECT_EQ(host.calls, expected);
    // Ten zeros, one for each call: the two records that had to wait run at priority 0 just like
    // the first eight, although the task that produced them ran at 10.
    EXPECT_EQ(OnActor([](NotifyingActor& self) { return self.priorities; }),
              std::vector<MessagePriority>(10, 0));
    const OsNotificationStatistics statistics = Statistics();
    EXPECT_EQ(statistics.inFlight, 0);
    EXPECT_EQ(statistics.queued[1], 0);
    EXPECT_EQ(statistics.processed[1], 10u);
}

TEST_F(HostNotifierTest, DisabledNotifierDropsRecordsAndCountsNothing)
{
    OnActor([](NotifyingActor& self) {
        EXPECT_FALSE(self.notifier->IsEnabled());
        for (int i = 0; i < 3; ++i)
        {
            self.notifier->Notify(std::make_unique<PathChangedNotification>(Entry, 1));
        }
        // While disabled, even a null record is dropped without an exception; an enabled notifier
        // throws for it.
        self.notifier->Notify(nullptr);
    });
    system.RunUntilIdle();
    EXPECT_TRUE(host.calls.empty());
    const OsNotificationStatistics statistics = Statistics();
    EXPECT_EQ(statistics.inFlight, 0);
    EXPECT_EQ(statistics.queued, (std::array<std::int32_t, OsNotificationStatistics::TypeCount>{}));
    EXPECT_EQ(statistics.processed,
              (std::array<std::uint64_t, OsNotificationStatistics::TypeCount>{}));
}

TEST_F(HostNotifierTest, EachTypeMakesItsHostCallsBelowTheRootPoint)
{
    struct Case
    {
        const char* what;
        // A factory instead of a record, because the initializer list copies its cases and a
        // unique_ptr cannot be copied.
        std::function<std::unique_ptr<FsNotification>()> make;
        std::vector<std::string> calls;
    };
    // A move names the old parent last: with Top as old parent, "top" plus "old" minus the root
    // gives "old", and the removal is sent before the change. If the old name is empty or the old
    // parent is gone, only the change is sent. Record types with an empty call list must still be
    // counted as processed.
    const std::vector<Case> cases{
        {"metadata",
         [] { return std::make_unique<MetadataNotification>(Entry); },
         {"MetadataChanged dir/a"}},
        {"path changed",
         [] { return std::make_unique<PathChangedNotification>(Entry, 1); },
         {"FileChanged dir/a 1:12"}},
        {"moved",
         [] { return std::make_unique<PathMovedNotification>(Entry, "old", 1, Dir, Top); },
         {"FileRemoved old 1:12", "FileChanged dir/a 1:12"}},
        {"moved without old name",
         [] { return std::make_unique<PathMovedNotification>(Entry, "", 1, Dir, Top); },
         {"FileChanged dir/a 1:12"}},
        {"moved from a parent gone since",
         [] { return std::make_unique<PathMovedNotification>(Entry, "old", 1, Dir, Deleted); },
         {"FileChanged dir/a 1:12"}},
        {"deleted",
         [] { return std::make_unique<PathDelNotification>(Entry, Dir, "gone", 1); },
         {"FileRemoved dir/gone 1:12"}},
        {"deleted without name",
         [] { return std::make_unique<PathDelNotification>(Entry, Dir, "", 1); },
         {}},
        {"attribute",
         [] { return std::make_unique<AttrNotification>(Entry, "com.tag"); },
         {"AttributeChanged dir/a 1:12 com.tag"}},
        {"data size", [] { return std::make_unique<DataSizeChangedNotification>(5); }, {}},
        {"entries", [] { return std::make_unique<EntriesNumberChangedNotification>(6); }, {}},
        {"id deleted", [] { return std::make_unique<FileIdDeletedNotification>(Entry); }, {}},
        {"storage", [] { return std::make_unique<UsedStorageChangedNotification>(8); }, {}},
        {"external size",
         [] { return std::make_unique<ExternalFilesSizeChangedNotification>(9); },
         {}},
        {"external count",
         [] { return std::make_unique<ExternalFilesCountChangedNotification>(10); },
         {}},
    };
    std::array<std::uint64_t, OsNotificationStatistics::TypeCount> processed{};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The host keeps adding to its list, so each case starts from an empty one.
        host.calls.clear();
        std::unique_ptr<FsNotification> record = c.make();
        // The type is read before the record is moved away, as the pointer is null afterwards.
        ++processed[static_cast<std::size_t>(record->type)];
        Notify(std::move(record));
        EXPECT_EQ(host.calls, c.calls);
    }
    EXPECT_EQ(Statistics().processed, processed) << "every record completed its dispatch";
}

TEST_F(HostNotifierTest, WholeFilespaceWithoutRootPoint)
{
    // With an empty root point nothing is stripped, so the host sees the full "top/dir/a". Old and
    // new parent are both Dir here, which makes this a plain rename.
    OnActor([](NotifyingActor& self) { self.rootPoint.clear(); });
    Notify(std::make_unique<PathMovedNotification>(Entry, "old", 1, Dir, Dir));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"FileRemoved top/dir/old 1:12",
                                                    "FileChanged top/dir/a 1:12"}));
}

TEST_F(HostNotifierTest, EntriesGoneOrRefusedAreSkippedWithTraceLinesOnly)
{
    LogCapture capture;
    std::vector<std::unique_ptr<FsNotification>> records;
    // The three records fail their lookup in different ways: the entry is missing, access is
    // denied, and the parent of a deleted entry is missing.
    records.push_back(std::make_unique<PathChangedNotification>(Deleted, 1));
    records.push_back(std::make_unique<AttrNotification>(Refused, "com.tag"));
    records.push_back(std::make_unique<PathDelNotification>(Entry, Deleted, "x", 1));
    NotifyAll(std::move(records));

    EXPECT_TRUE(host.calls.empty());
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "FireOsNotification: cannot find fsEntryId: 1:15 "
                                                  "- the file could be already deleted. Skipping "
                                                  "notification..."));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "FireOsNotification has no access to fsEntryId: "
                                                  "1:14. Skipping notification..."));
    // A failed lookup of these kinds is an expected outcome, so it is traced rather than logged as
    // an error, and the record still counts as processed.
    EXPECT_FALSE(capture.Contains(LogLevel::Debug, "Error processing notification"));
    const OsNotificationStatistics statistics = Statistics();
    EXPECT_EQ(statistics.processed[1], 1u);
    EXPECT_EQ(statistics.processed[3], 1u);
    EXPECT_EQ(statistics.processed[4], 1u);
}

TEST_F(HostNotifierTest, ResolvedPathIsTracedAsAQuotedPath)
{
    LogCapture capture;
    Notify(std::make_unique<MetadataNotification>(Entry));
    EXPECT_TRUE(capture.Contains(LogLevel::Trace, "OsNotification for \"dir/a\""));
}

TEST_F(HostNotifierTest, FailuresAreLoggedAndDroppedAndLaterRecordsStillFlow)
{
    LogCapture capture;
    // Makes the next host call throw, which hits the first record only; the last one repeats the
    // same change and must succeed.
    host.failNext = 1;
    std::vector<std::unique_ptr<FsNotification>> records;
    records.push_back(std::make_unique<PathChangedNotification>(Entry, 1)); // host throws
    records.push_back(std::make_unique<MetadataNotification>(Outside));     // outside the root
    // A type byte that does not match the record's class.
    auto mislabelled = std::make_unique<MetadataNotification>(Entry);
    mislabelled->type = FsNotificationType::Attribute;
    records.push_back(std::move(mislabelled));
    records.push_back(std::make_unique<PathChangedNotification>(Entry, 1));
    NotifyAll(std::move(records));

    // Both path changes are listed because the host records a call even when it then throws. The
    // record outside the root and the mislabelled one never get as far as the host.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"FileChanged dir/a 1:12", "FileChanged dir/a 1:12"}));
    EXPECT_TRUE(
        capture.Contains(LogLevel::Debug, "Error processing notification type=1: host failure"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Error processing notification type=0: "));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "Error processing notification type=4: "));
    const OsNotificationStatistics statistics = Statistics();
    EXPECT_EQ(statistics.processed[0], 0u);
    EXPECT_EQ(statistics.processed[1], 1u) << "only the call that succeeded";
    EXPECT_EQ(statistics.processed[4], 0u);
    // A failed record leaves the queued count just as a successful one does; otherwise failures
    // would slowly add up there.
    EXPECT_EQ(statistics.queued[0] + statistics.queued[1] + statistics.queued[4], 0);
}

TEST_F(HostNotifierTest, BadRecordsAreRefusedWithoutCounting)
{
    OnActor([](NotifyingActor& self) {
        self.notifier->SetEnabled(true);
        EXPECT_THROW(self.notifier->Notify(nullptr), InvalidArgumentException);
        auto unknown = std::make_unique<MetadataNotification>(Entry);
        // Type 11 must be turned away before any counter is touched, so the statistics below stay
        // at zero.
        unknown->type = static_cast<FsNotificationType>(11);
        EXPECT_THROW(self.notifier->Notify(std::move(unknown)), InvalidArgumentException);
        const OsNotificationStatistics statistics = self.notifier->GetStatistics();
        EXPECT_EQ(statistics.inFlight, 0);
        EXPECT_EQ(statistics.queued,
                  (std::array<std::int32_t, OsNotificationStatistics::TypeCount>{}));
    });
    system.RunUntilIdle();
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(HostNotifierTest, StopDiscardsTheQueueAndRefusesLaterRecordsWhileEnabled)
{
    LogCapture capture("", LogLevel::Info);
    int destroyed = 0;
    OnActor([&](NotifyingActor& self) {
        self.notifier->SetEnabled(true);
        for (int i = 0; i < 11; ++i)
        {
            self.notifier->Notify(std::make_unique<CountedNotification>(Entry, destroyed));
        }
        self.notifier->Stop();
        // Eleven records minus the eight in flight leaves three to free. The eight belong to calls
        // already sent and live until those have run.
        EXPECT_EQ(destroyed, 3) << "the queued records are freed by the stop";
        EXPECT_TRUE(self.notifier->IsEnabled()) << "stopping leaves the switch alone";

        EXPECT_THROW(self.notifier->Notify(std::make_unique<CountedNotification>(Entry, destroyed)),
                     ActorStoppedException);
        // The count stays at 11 after the stop, so the three discarded records are not taken off
        // it.
        EXPECT_EQ(self.notifier->GetStatistics().queued[0], 11)
            << "a refused record is not counted as queued";
        self.notifier->SetEnabled(false);
        self.notifier->Notify(std::make_unique<CountedNotification>(Entry, destroyed));
    });
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Discarding 3 filesystem notifications on stop."));
    system.RunUntilIdle();
    EXPECT_EQ(host.calls.size(), 8u) << "the calls in flight still arrive";
    // Three freed by the stop, one refused with an exception, one dropped while disabled and eight
    // delivered make 13.
    EXPECT_EQ(destroyed, 13) << "every record, sent, queued or refused, is freed once";
}

TEST_F(HostNotifierTest, StoppingTheActorFreesItDespiteQueuedRecords)
{
    LogCapture capture("", LogLevel::Info);
    // A weak reference observes the actor without keeping it alive.
    std::weak_ptr<ActorRefBase> watched = actor;
    // Not run until idle: the stop comes while the calls in flight wait in the mailbox.
    ActorsTest::SendActorTask<NotifyingActor>(actor, [&](NotifyingActor& self) {
        self.notifier->SetEnabled(true);
        for (int i = 0; i < 11; ++i)
        {
            self.notifier->Notify(std::make_unique<MetadataNotification>(Entry));
        }
    });
    system.StopActor(actor, 1);
    // The test's own strong reference has to go first, or the check for expiry could never
    // succeed.
    actor.reset();
    system.RunUntilIdle();
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Discarding 3 filesystem notifications on stop."));
    EXPECT_TRUE(watched.expired()) << "the notifier kept its actor alive";
}

} // namespace HostNotifierTestLocal
