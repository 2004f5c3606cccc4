#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "FileSystem/Locking/TwoFsNodesWorld.h"
#include "Metadata/FileNodeManagerBase.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LinkedNodeLookupTestLocal {
namespace {

using boost::filesystem::path;
using LockingClientTest::TwoFsNodesWorld;

// What A created reaches B through the hub; B has never resolved any of it by path, so its store
// holds none of the records that lead from an id to its name.
class LinkedNodeLookupTest : public ::testing::Test
{
protected:
    LinkedNodeLookupTest()
    {
        world.OnFs(world.A(), &FileSystem::CreateDir, path("/docs"));
        const FileHandle created = world.OnFs(
            world.A(), &FileSystem::Create, path("/docs/report.txt"), FileSystem::LockingOptions{});
        nested = FileContext(created);
        world.OnFs(world.A(), &FileSystem::Close, created);
        world.Synchronize(world.A());
        world.Synchronize(world.B());
        // The nodes' in-memory file stores keep a file's metadata apart from the records: B's
        // is given the file as B's file store would find it in them.
        world.Call(world.B().fs.fileStore, &FileStore::FileNodeManagerBase::Create, nested.fileId);
    }

    TwoFsNodesWorld world;
    FileContext nested;
};

// By id, B finds the entry and its path as A does: the records it lacks come from the hub.
TEST_F(LinkedNodeLookupTest, TheOtherNodeFindsAnEntryByIdItNeverLookedUp)
{
    const FsEntry onB = world.OnFs(world.B(), &FileSystem::GetEntryById, nested);
    EXPECT_EQ(onB.name, "report.txt");
    EXPECT_EQ(onB.fileId, nested.fileId);
    EXPECT_EQ(onB.linkId, nested.linkId);
    EXPECT_EQ(onB.type, FsEntry::Type::File);
    EXPECT_EQ(world.OnFs(world.B(), &FileSystemExtended::GetEntryPath, nested.fileId,
                         std::uint32_t{0xFFFFFFFF}),
              path("docs/report.txt"));

    // An id that neither node nor the hub holds is still refused, and the lookup that follows
    // is unharmed.
    const FileContext unknown(FileId(NodeId(9u), 77), FileId(NodeId(9u), 77), -1);
    EXPECT_THROW(world.OnFs(world.B(), &FileSystem::GetEntryById, unknown), InvalidPathException);
    EXPECT_EQ(world.OnFs(world.B(), &FileSystem::GetEntryById, nested).name, "report.txt");
}

} // namespace
} // namespace LinkedNodeLookupTestLocal
