#include "Actors/CallableActor.h"
#include "Common/FileId/FileId.h"
#include "FileSystem/Client/FileSystemNotificationsControl.h"
#include "FileSystem/Client/FileSystemSelf.h"
#include "Metadata/FsNotification.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace FileSystemRecordsCallTestLocal {

// Serves two of the file system's interfaces and writes down what reached it.
class RecordingActor final : public CallableActor<FileSystemSelf, FileSystemNotificationsControl>
{
public:
    void OnEntryMoved(const FileSystemManagerBase::MoveEntryParams&) override
    {
        calls.push_back("moved");
    }
    void OnEntryDeleted(const FileId& id) override { calls.push_back("deleted " + id.ToString()); }
    void OnFsNotification(const FileId& id, FsNotificationType type) override
    {
        calls.push_back("notification " + id.ToString() + " " +
                        std::to_string(static_cast<int>(type)));
    }
    void OnShareMoved(const FileId&, const FileId&, const FileId&) override
    {
        calls.push_back("share moved");
    }
    void OnShareEntryChanged(const FileId&) override { calls.push_back("share changed"); }
    void InvalidatePathCache() override { calls.push_back("invalidate"); }
    void CarryOnConflictedCopies() override { calls.push_back("carry on copies"); }

    void ProcessNotification(std::unique_ptr<FsNotification> notification) override
    {
        const auto* file = dynamic_cast<const FileNotification*>(notification.get());
        calls.push_back("process " + (file != nullptr ? file->fileId.ToString() : "?"));
    }

    std::vector<std::string> calls;
};

} // namespace FileSystemRecordsCallTestLocal

// The interfaces travel as method calls: each operation reaches the actor serving it, an owned
// notification included.
TEST(FileSystemRecordsCallTest, OperationsOfSeveralInterfacesReachOneActor)
{
    using FileSystemRecordsCallTestLocal::RecordingActor;
    TestActorSystem system;
    RecordingActor* served = nullptr;
    const ActorRef target =
        system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [&served] {
            auto actor = std::make_unique<RecordingActor>();
            served = actor.get();
            return actor;
        });
    system.RunUntilIdle();
    const FileId id(12, 3);

    ActorsTest::Call(system, target, &FileSystemSelf::OnEntryDeleted, id);
    ActorsTest::Call(system, target, &FileSystemSelf::OnFsNotification, id,
                     FsNotificationType::PathDeleted);
    ActorsTest::Call(system, target, &FileSystemNotificationsControl::ProcessNotification,
                     std::unique_ptr<FsNotification>(std::make_unique<MetadataNotification>(id)));
    ActorsTest::Call(system, target, &FileSystemSelf::InvalidatePathCache);

    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->calls, (std::vector<std::string>{"deleted " + id.ToString(),
                                                       "notification " + id.ToString() + " 3",
                                                       "process " + id.ToString(), "invalidate"}));
    system.StopActor(target, 10);
}
