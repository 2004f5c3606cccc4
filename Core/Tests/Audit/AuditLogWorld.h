#pragma once

// The audit log store's world: a file-system actor on the in-memory file store with a share of
// the whole filespace (FsActorWorld), and a second actor, "Auditor", in which the store's code
// runs as it does in the auditor, calling the file-system actor across actors. Everything runs on
// the test thread; Inside runs test code on the auditor's fiber until the system is idle.

#include "Actors/CallableActor.h"
#include "Audit/Utils/AuditDirAccess.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Common/FileSystem/FsEntry.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>
#include <vector>

namespace AuditLogTest {

class AuditorProbe
{
public:
    virtual ~AuditorProbe() = default;
    virtual void RunInside(std::function<void()> work) = 0;
};

class AuditorHost : public CallableActor<AuditorProbe>
{
public:
    void RunInside(std::function<void()> work) override { work(); }
};

class AuditLogWorld
{
public:
    // `recordingFileStore`: the file store fails the calls listed in fs.log->failing. `hostName`:
    // the name of the actor that runs the test code.
    explicit AuditLogWorld(bool recordingFileStore = false, const std::string& hostName = "Auditor")
        : fs(Options(recordingFileStore))
    {
        // The root's reserved id depends on the world's key stack: the share is made only now.
        fs.options.shares = FsActorTest::FullRootShares();
        boost::uuids::uuid user{};
        user.data[15] = 1;
        fs.options.shares.front().principals = {{user, Permissions{Permissions::Full}}};
        fs.Start();
        auditor = fs.system.CreateActorOf(fs.system.GetDefaultDispatcher(), hostName,
                                          [] { return std::make_unique<AuditorHost>(); });
        fs.system.RunUntilIdle();
    }

    ~AuditLogWorld() { fs.system.StopActor(auditor, 10); }

    // Starts `work` on the auditor's fiber and runs the system until idle; the future holds its
    // end (not ready while it is suspended on a call that nobody answers).
    std::future<void> Start(std::function<void()> work)
    {
        auto done = ActorsTest::SendCall(0, auditor, &AuditorProbe::RunInside, std::move(work));
        fs.system.RunUntilIdle();
        return done;
    }

    // Runs `work` on the auditor's fiber to its end; rethrows what it throws.
    void Inside(std::function<void()> work) { Start(std::move(work)).get(); }

    // The audit directory with its reserved id, as the administrator's client makes it.
    void MakeAuditDir()
    {
        Inside([&] { AwaitCreateDirectories(fs.actor, AuditDirPath); });
    }

    void MakeDirs(const boost::filesystem::path& path)
    {
        Inside([&] { AwaitCreateDirectories(fs.actor, path); });
    }

    // An empty file at the path (its folders must exist).
    void MakeFile(const boost::filesystem::path& path)
    {
        Inside([&] { AwaitClose(fs.actor, AwaitCreateFile(fs.actor, path)); });
    }

    // The names in the directory, ascending; empty when it does not exist.
    std::vector<std::string> Names(const boost::filesystem::path& dir)
    {
        std::vector<std::string> names;
        Inside([&] {
            if (!AwaitDirExists(fs.actor, dir))
            {
                return;
            }
            for (const FsEntry& entry : AwaitReadDirSorted(fs.actor, dir, ReadDirOrder::Ascending))
            {
                names.push_back(entry.name);
            }
        });
        return names;
    }

    FsActorTest::FsActorWorld fs;
    ActorRef auditor;

private:
    // A file-locking actor: creating files asks it.
    static FsActorTest::FsActorWorldOptions Options(bool recordingFileStore)
    {
        FsActorTest::FsActorWorldOptions options;
        options.fileLocking = true;
        options.recordingFileStore = recordingFileStore;
        return options;
    }
};

} // namespace AuditLogTest
