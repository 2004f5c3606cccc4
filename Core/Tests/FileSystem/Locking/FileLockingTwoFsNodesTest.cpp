#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/Configurable.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Locking/FileLocking.h"
#include "FileSystem/Locking/FileLockingControl.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/KvHelpers/FileMetadataKvHelperBase.h"
#include "TwoFsNodesWorld.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileLockingTwoFsNodesTestLocal {
namespace {

using boost::filesystem::path;
using KeyRangeLocking::LockType;
using LockingClientTest::FsNode;
using LockingClientTest::TwoFsNodesWorld;
using WaitType = LockFileParams::WaitType;

const DesiredAccess::Type ReadWrite = DesiredAccess::Read | DesiredAccess::Write;
// An open that denies others the file, locking whatever the file's extension.
const FileSystem::LockingOptions LockOnOpen{LockType::Exclusive, "", true};

// Nodes A and B on their own actor systems, both seeing "/shared.docx", which A created.
class FileLockingTwoFsNodesTest : public ::testing::Test
{
protected:
    explicit FileLockingTwoFsNodesTest(std::uint32_t ioTimeoutSeconds = 150)
        : world(ioTimeoutSeconds)
    {
        const FileHandle created = world.OnFs(world.A(), &FileSystem::Create, path("/shared.docx"),
                                              FileSystem::LockingOptions{});
        file = created.fileId;
        world.OnFs(world.A(), &FileSystem::Close, created);
        Share();
    }

    // What A wrote reaches the hub, and from there B.
    void Share()
    {
        world.Synchronize(world.A());
        world.Synchronize(world.B());
    }

    FileHandle Open(FsNode& node, const std::string& name = "/shared.docx")
    {
        return world.OnFs(node, &FileSystem::Open, path(name), ReadWrite, LockOnOpen, false);
    }

    // Opened without a lock, as an application that locks byte ranges opens it.
    FileHandle OpenToRead(FsNode& node)
    {
        return world.OnFs(node, &FileSystem::Open, path("/shared.docx"),
                          DesiredAccess::Type{DesiredAccess::Read}, FileSystem::LockingOptions{},
                          false);
    }

    FsEntry Entry(FsNode& node)
    {
        return world.OnFs(node, &FileSystem::GetEntry, path("/shared.docx"), GetFlags::Type{0});
    }

    bool LockRange(FsNode& node, const FileHandle& handle, std::uint64_t offset,
                   std::uint64_t length)
    {
        return world.OnFs(node, &FileSystem::LockByteRange,
                          LockFileParams{handle, offset, length, WaitType::NonBlocking,
                                         LockType::ProtectedWrite});
    }

    // The file's global metadata record in the node's store, as the file store writes it.
    void PutMetadata(FsNode& node, const FileMetadata& metadata)
    {
        auto batch = world.Call(node.fs.clientStore.actor, &TupleKeyStore::CreateWriteBatch);
        batch->Put(metadataRecords->MakeGlobalMetadataKey(file),
                   metadataRecords->MakeMetadataValue(metadata));
        world.Call(node.fs.clientStore.actor, &TupleKeyStore::Commit, batch);
    }

    // What the node's store holds in that record; a default FileMetadata when it has none.
    FileMetadata MetadataOn(FsNode& node)
    {
        const Tuple key = metadataRecords->MakeGlobalMetadataKey(file);
        const auto records = world.Call(node.fs.clientStore.actor, &TupleKeyStore::GetIterator,
                                        KeyRangeQuery(TupleRange(key, key)));
        return records->IsValid() ? metadataRecords->ParseMetadataValue(records->GetValue())
                                  : FileMetadata{};
    }

    TwoFsNodesWorld world;
    FileId file;
    const std::unique_ptr<FileMetadataKvHelperBase> metadataRecords =
        CreateFileMetadataKvHelper(world.A().fs.options.version);
};

// The lock's fetch of the file's records ("FetchLockedFiles") on a node whose store is linked to
// the hub ends: the file's record range is read as it is. Read through the directory procedure the
// cache would choose for it, the answer (a parent chain) never covered the range and the same
// request went out again for ever, so no lock on a file with records was answered.
TEST_F(FileLockingTwoFsNodesTest, TheLocksFetchOfAFilesRecordsEnds)
{
    FileHandle mine;
    mine.fileId = file;
    mine.handleNumber = 1;
    EXPECT_TRUE(world.Call(world.A().locking, &FileLocking::LockFile, mine,
                           LockType::ProtectedWrite, PrelockListGen::NoPrelock,
                           FileLocking::Hint::None));
}

// A's write-open keeps B's out; B's refusal makes A's next renewal name the file, and A gives the
// lock back as soon as it has closed the file, long before it would decay. A lock nobody contends
// decays after the idle time.
TEST_F(FileLockingTwoFsNodesTest, AWriteOpenKeepsTheOtherNodeOutUntilItIsGivenBack)
{
    const FileHandle onA = Open(world.A());
    EXPECT_EQ(world.HeldAtHub(world.A(), file), LockType::Exclusive);
    try
    {
        Open(world.B());
        ADD_FAILURE() << "B's open was granted while A had the file open";
    }
    catch (const LockingException& refused)
    {
        const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&refused);
        ASSERT_NE(wrapped, nullptr);
        EXPECT_STREQ(wrapped->GetWhat(), "Locking exception.");
    }

    // Still open on A: being named by the hub does not take the lock away.
    world.AdvanceTime(2000);
    EXPECT_THROW(Open(world.B()), LockingException);

    world.OnFs(world.A(), &FileSystem::Close, onA);
    world.AdvanceTime(2000);
    EXPECT_EQ(world.HeldAtHub(world.A(), file), LockType::Nil);
    const FileHandle onB = Open(world.B());
    EXPECT_EQ(world.HeldAtHub(world.B(), file), LockType::Exclusive);

    // Nobody contends B's lock: closed, it stays until the file has been idle for 30 s.
    world.OnFs(world.B(), &FileSystem::Close, onB);
    world.AdvanceTime(29000);
    EXPECT_EQ(world.HeldAtHub(world.B(), file), LockType::Exclusive);
    world.AdvanceTime(2000);
    EXPECT_EQ(world.HeldAtHub(world.B(), file), LockType::Nil);
}

// B's shared open right after A closed its exclusive handle: refused at most once and granted
// within A's next renewal (1 s), since A's lock is then held only until it decays and the hub's
// notice makes A give it back at once. When B had asked while A's handle was open, A gives it
// back with the close itself. While the handle is open, B is refused at once, however often the
// hub names the file to A.
TEST_F(FileLockingTwoFsNodesTest,
       ASharedOpenRightAfterTheOthersExclusiveCloseIsGrantedWithinASecond)
{
    const FileSystem::LockingOptions shared{LockType::ConcurrentRead, "", true};
    const auto openShared = [&] {
        return world.OnFs(world.B(), &FileSystem::Open, path("/shared.docx"),
                          DesiredAccess::Type{DesiredAccess::Read}, shared, false);
    };
    for (const bool askedWhileOpen : {true, false})
    {
        SCOPED_TRACE(askedWhileOpen ? "B asked while A's handle was open" : "B asks after");
        const FileHandle onA = Open(world.A());
        if (askedWhileOpen)
        {
            EXPECT_THROW(openShared(), LockingException);
            world.AdvanceTime(3000);
            EXPECT_THROW(openShared(), LockingException);
        }
        world.OnFs(world.A(), &FileSystem::Close, onA);
        world.RunAll();
        std::optional<FileHandle> onB;
        try
        {
            onB = openShared();
        }
        catch (const LockingException&)
        {
            // The systems must not run inside the handler: retried below.
        }
        if (!onB)
        {
            EXPECT_FALSE(askedWhileOpen) << "refused after A gave the lock back with its close";
            world.AdvanceTime(1000);
            onB = openShared();
        }
        EXPECT_EQ(world.HeldAtHub(world.A(), file), LockType::Nil);
        EXPECT_EQ(world.HeldAtHub(world.B(), file), LockType::ConcurrentRead);
        world.OnFs(world.B(), &FileSystem::Close, *onB);
        // B's shared lock decays, nobody contending it, before the next round.
        world.AdvanceTime(31000);
        ASSERT_EQ(world.HeldAtHub(world.B(), file), LockType::Nil);
    }
}

// A node holds nothing long enough for its lease to run out (the release of its last lock, and no
// renewal since): the next lock it takes starts a new lease, and writes through that handle go on
// past its renewals. A renewal refused as for a lost lease would have refused them.
TEST_F(FileLockingTwoFsNodesTest, ALeaseThatRanOutWhileTheNodeHeldNothingTakesNoLaterLock)
{
    world.OnFs(world.A(), &FileSystem::Close, Open(world.A()));
    world.AdvanceTime(31000);
    ASSERT_EQ(world.HeldAtHub(world.A(), file), LockType::Nil);
    world.AdvanceTime(11000);
    const FileHandle onA = Open(world.A());
    const std::string data = "written";
    for (std::uint64_t offset = 0; offset < 3 * data.size(); offset += data.size())
    {
        world.OnFs(world.A(), &FileSystem::Write, FileContext(onA),
                   MemRange(data.data(), data.size()), offset);
        world.AdvanceTime(1500);
    }
    world.OnFs(world.A(), &FileSystem::Close, onA);
    EXPECT_EQ(Entry(world.A()).size, 3 * data.size());
    EXPECT_EQ(world.HeldAtHub(world.A(), file), LockType::Exclusive);
}

// Byte ranges of one file held on both nodes: disjoint ones are granted, overlapping ones are
// refused whichever node asks.
TEST_F(FileLockingTwoFsNodesTest, ByteRangesAreArbitratedAcrossTheNodes)
{
    const FileHandle onA = OpenToRead(world.A());
    const FileHandle onB = OpenToRead(world.B());
    ASSERT_TRUE(LockRange(world.A(), onA, 0, 100));
    EXPECT_TRUE(LockRange(world.B(), onB, 100, 50));
    EXPECT_FALSE(LockRange(world.B(), onB, 50, 10));
    EXPECT_FALSE(LockRange(world.A(), onA, 149, 1));
    EXPECT_EQ(world.HeldAtHub(world.A(), file, std::make_pair(0, 99)), LockType::ProtectedWrite);
    EXPECT_EQ(world.HeldAtHub(world.B(), file, std::make_pair(100, 149)), LockType::ProtectedWrite);
}

class FileLockingTwoFsNodesShortTimeoutTest : public FileLockingTwoFsNodesTest
{
protected:
    FileLockingTwoFsNodesShortTimeoutTest()
        : FileLockingTwoFsNodesTest(1)
    {}
};

// A blocking request for a range the other node holds waits until the I/O time-out is nearly
// spent and then asks the caller to try again.
TEST_F(FileLockingTwoFsNodesShortTimeoutTest, ABlockingRangeHeldByTheOtherNodeEndsInRetry)
{
    const FileHandle onA = OpenToRead(world.A());
    const FileHandle onB = OpenToRead(world.B());
    ASSERT_TRUE(LockRange(world.A(), onA, 0, 100));
    std::future<bool> waiting = ActorsTest::SendCall(
        0, world.B().fs.actor, &FileSystem::LockByteRange,
        LockFileParams{onB, 50, 10, WaitType::Blocking, LockType::ProtectedWrite});
    world.RunAll();
    EXPECT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    world.AdvanceTime(1000);

    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_THROW(waiting.get(), RetryOperationException);
}

// The lock B is granted comes with the file's latest records from the hub: B reads the size and
// times A left although B's store has not synchronised since and had read the file's record
// before. The file store keeps a file's size and times in that record; the in-memory store of
// these nodes keeps them apart, so A writes the record as the file store would.
TEST_F(FileLockingTwoFsNodesTest, BsLockBringsWhatALeftJustBefore)
{
    const FileMetadata before{3, 100, 200, {}};
    PutMetadata(world.A(), before);
    Share();
    ASSERT_EQ(MetadataOn(world.B()), before);

    const FileHandle onA = Open(world.A());
    const FileMetadata left{12, 100, 900, {}};
    PutMetadata(world.A(), left);
    world.OnFs(world.A(), &FileSystem::Close, onA);
    // A gives the closed file back once B asks for it, and pushes what it wrote.
    EXPECT_THROW(Open(world.B()), LockingException);
    world.AdvanceTime(2000);
    world.Synchronize(world.A());
    ASSERT_EQ(world.HeldAtHub(world.A(), file), LockType::Nil);
    EXPECT_EQ(MetadataOn(world.B()), before);

    const FileHandle onB = Open(world.B());
    EXPECT_EQ(MetadataOn(world.B()), left);
    world.OnFs(world.B(), &FileSystem::Close, onB);
}

// A's stop gives the hub back what A held ("UnlockHost"); a node the hub drops ("kill-node")
// loses its locks at once, and B's next attempt is granted.
TEST_F(FileLockingTwoFsNodesTest, AsStopAndAsLossLetBLockAtOnce)
{
    Open(world.A());
    ASSERT_THROW(Open(world.B()), LockingException);
    EXPECT_EQ(world.HubCommand("kill-node 1"), "OK");
    const FileHandle onB = Open(world.B());
    world.OnFs(world.B(), &FileSystem::Close, onB);
    world.HubCommand("kill-node 2");

    const FileHandle created = world.OnFs(world.A(), &FileSystem::Create, path("/second.docx"),
                                          FileSystem::LockingOptions{});
    world.OnFs(world.A(), &FileSystem::Close, created);
    Share();
    Open(world.A(), "/second.docx");
    ASSERT_THROW(Open(world.B(), "/second.docx"), LockingException);
    world.Call(world.A().locking, &FileLockingControl::Shutdown);
    EXPECT_EQ(world.HeldAtHub(world.A(), created.fileId), LockType::Nil);
    Open(world.B(), "/second.docx");
    EXPECT_EQ(world.HeldAtHub(world.B(), created.fileId), LockType::Exclusive);
}

// Opening one of many files of a folder asks the hub for it and for 500 of its siblings in one
// call. The siblings an open prelocks are those whose names carry a locking extension, and on
// this platform that list keeps "indd" alone.
TEST_F(FileLockingTwoFsNodesTest, AnOpenPrelocksFiveHundredSiblingsInOneCall)
{
    world.OnFs(world.A(), &FileSystem::CreateDir, path("/many"));
    std::vector<FileId> ids;
    for (int i = 0; i < 520; ++i)
    {
        const FileHandle created =
            world.OnFs(world.A(), &FileSystem::Create, path("/many/" + std::to_string(i) + ".indd"),
                       FileSystem::LockingOptions{});
        ids.push_back(created.fileId);
        world.OnFs(world.A(), &FileSystem::Close, created);
    }
    Share();
    world.OnFs(world.B(), &Config::Configurable::Reconfigure,
               Config::SettingList{
                   Config::Setting("FileSystem.LockingExtensions", std::string("docx,indd"))});

    const std::uint64_t before = world.LockCalls("LockFiles");
    Open(world.B(), "/many/0.indd");
    EXPECT_EQ(world.LockCalls("LockFiles") - before, 1u);
    std::size_t held = 0;
    for (const FileId& id : ids)
    {
        held += world.HeldAtHub(world.B(), id) != LockType::Nil ? 1 : 0;
    }
    EXPECT_EQ(held, 501u);
}

// What the hub does to A while A holds the file.
enum class HubDoes
{
    KillNode,
    // Every renewal of A fails until the lease has run out; the next one is refused.
    LetTheLeaseRunOut,
    // One renewal fails: the lease goes on.
    FailOneRenewal,
};

// How A holds "/shared.docx" through a handle: an open with the lock type, or (Nil) an open
// without a lock that then takes a write lock of the first 100 bytes; and what the hub does.
struct HeldHandleCase
{
    const char* name;
    LockType openLock;
    HubDoes hub;
};

class FileLockingTwoFsNodesHeldHandleTest : public FileLockingTwoFsNodesTest,
                                            public ::testing::WithParamInterface<HeldHandleCase>
{
protected:
    // The node's read-write handle holding the case's lock (A's), or an exclusive one (B's);
    // none when refused.
    std::optional<FileHandle> Hold(FsNode& node)
    {
        const LockType type = &node == &world.A() ? GetParam().openLock : LockType::Exclusive;
        if (GetParam().openLock != LockType::Nil)
        {
            try
            {
                return world.OnFs(node, &FileSystem::Open, path("/shared.docx"), ReadWrite,
                                  FileSystem::LockingOptions{type, "", true}, false);
            }
            catch (const LockingException&)
            {
                return std::nullopt;
            }
        }
        const FileHandle handle = world.OnFs(node, &FileSystem::Open, path("/shared.docx"),
                                             ReadWrite, FileSystem::LockingOptions{}, false);
        if (LockRange(node, handle, 0, 100))
        {
            return handle;
        }
        world.OnFs(node, &FileSystem::Close, handle);
        return std::nullopt;
    }

    void Write(const FileHandle& handle, const std::string& data, std::uint64_t offset)
    {
        world.OnFs(world.A(), &FileSystem::Write, FileContext(handle),
                   MemRange(data.data(), data.size()), offset);
    }

    std::string Read(const FileHandle& handle)
    {
        std::string data(64, '\0');
        BasicMutableBuffer buffer(data.data(), data.size());
        data.resize(world.OnFs(world.A(), &FileSystem::Read, FileContext(handle), &buffer,
                               std::uint64_t{0}));
        return data;
    }
};

// A holds the file through an open handle when the hub drops A. Once A's renewal has told it so,
// every change through that handle fails with the lock error, since B may be writing the file
// under the same lock by then; what A wrote before stays readable, and the handle flushes and
// closes. A handle that holds no lock goes on writing, and so does the locked one when a renewal
// merely failed. A new lock is taken from the hub again.
TEST_P(FileLockingTwoFsNodesHeldHandleTest, AHandleWhoseLockWasLostCannotChangeTheFile)
{
    const HeldHandleCase& held = GetParam();
    const std::optional<FileHandle> onA = Hold(world.A());
    ASSERT_TRUE(onA);
    const FileHandle unlocked = world.OnFs(world.A(), &FileSystem::Open, path("/shared.docx"),
                                           ReadWrite, FileSystem::LockingOptions{}, false);
    Write(*onA, "before", 0);
    switch (held.hub)
    {
    case HubDoes::KillNode:
        ASSERT_EQ(world.HubCommand("kill-node 1"), "OK");
        break;
    // The rules name no node: the sessions here are open, so the hub knows no caller's node, and
    // B holds nothing it would renew.
    case HubDoes::LetTheLeaseRunOut:
        world.hub->Faults().Add("fail KeyStoreService.RenewFileLocks 2 cut off");
        world.AdvanceTime(11000);
        world.hub->Faults().Clear();
        break;
    case HubDoes::FailOneRenewal:
        world.hub->Faults().Add("fail KeyStoreService.RenewFileLocks*1 2 cut off");
        break;
    }
    world.AdvanceTime(1500);
    if (held.hub == HubDoes::FailOneRenewal)
    {
        EXPECT_TRUE(world.hub->Faults().Rules().empty()) << "no renewal failed";
    }
    world.hub->Faults().Clear();

    const bool dropped = held.hub != HubDoes::FailOneRenewal;
    const std::optional<FileHandle> onB = Hold(world.B());
    ASSERT_EQ(onB.has_value(), dropped);
    if (!dropped)
    {
        Write(*onA, "after", 6);
        EXPECT_EQ(Read(*onA), "beforeafter");
        world.OnFs(world.A(), &FileSystem::Close, *onA);
        world.OnFs(world.A(), &FileSystem::Close, unlocked);
        return;
    }

    struct Change
    {
        const char* name;
        std::function<void()> call;
    };
    const std::vector<Change> refused = {
        {"write", [&] { Write(*onA, "after", 6); }},
        {"write over what was written", [&] { Write(*onA, "x", 0); }},
        {"set size",
         [&] {
             world.OnFs(world.A(), &FileSystem::SetEndOfFileById, FileContext(*onA),
                        std::uint64_t{2});
         }},
        {"set update time",
         [&] {
             world.OnFs(world.A(), &FileSystem::SetUpdateTimeById, FileContext(*onA),
                        std::uint64_t{1000});
         }},
    };
    for (const Change& change : refused)
    {
        SCOPED_TRACE(change.name);
        try
        {
            change.call();
            ADD_FAILURE() << "changed through a handle whose lock the hub took";
        }
        catch (const LockingException& error)
        {
            const auto* wrapped = dynamic_cast<const ExceptionWrapperBase*>(&error);
            ASSERT_NE(wrapped, nullptr);
            EXPECT_STREQ(wrapped->GetWhat(), "Locking exception.");
        }
    }
    // Nothing of what was acknowledged is lost, and the handle ends as usual.
    EXPECT_EQ(Read(*onA), "before");
    world.OnFs(world.A(), &FileSystem::Flush, *onA);
    world.OnFs(world.A(), &FileSystem::Close, *onA);
    EXPECT_EQ(Entry(world.A()).size, 6u);
    // No lock, nothing lost.
    Write(unlocked, "!", 6);
    world.OnFs(world.A(), &FileSystem::Close, unlocked);

    // A asks the hub again: refused while B holds the file, granted once B gives it back.
    EXPECT_FALSE(Hold(world.A()));
    world.OnFs(world.B(), &FileSystem::Close, *onB);
    world.AdvanceTime(2000);
    const std::optional<FileHandle> again = Hold(world.A());
    ASSERT_TRUE(again);
    Write(*again, "again", 0);
    world.OnFs(world.A(), &FileSystem::Close, *again);
}

INSTANTIATE_TEST_SUITE_P(
    Holds, FileLockingTwoFsNodesHeldHandleTest,
    ::testing::Values(
        HeldHandleCase{"ExclusiveOpenNodeKilled", LockType::Exclusive, HubDoes::KillNode},
        HeldHandleCase{"SharedOpenNodeKilled", LockType::ConcurrentRead, HubDoes::KillNode},
        HeldHandleCase{"ByteRangeNodeKilled", LockType::Nil, HubDoes::KillNode},
        HeldHandleCase{"ExclusiveOpenLeaseRanOut", LockType::Exclusive, HubDoes::LetTheLeaseRunOut},
        HeldHandleCase{"ExclusiveOpenRenewalFailed", LockType::Exclusive, HubDoes::FailOneRenewal},
        HeldHandleCase{"ByteRangeRenewalFailed", LockType::Nil, HubDoes::FailOneRenewal}),
    [](const ::testing::TestParamInfo<HeldHandleCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
} // namespace FileLockingTwoFsNodesTestLocal
