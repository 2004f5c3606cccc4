// A filespace migrated from version 7 over the real block chain: its objects still carry the
// layout that version wrote, and a client whose filespace saved 7 as its initial version reads
// every file back, rewriting the objects it takes descriptors from in the current layout.

#include "Actors/ActorSystem.h"
#include "Actors/ExternalQuery.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "ObjectLayout/ObjectSerializer.h"
#include "ObjectLayout/SerializationContext.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/FileSystem/ChainWalk.h"
#include "Support/ObjectStore/StandInObjectStore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ChainMigratedLayoutTestLocal {

using namespace ChainWalk;
using ObjectLayout::ObjectSerializer;
using ::testing::IsEmpty;

constexpr const char* Bucket = "bucket";

struct StoredObject
{
    std::uint32_t version = 0;
    ObjectSerializer::LayoutDescriptors descriptors;
    std::uint32_t dataOffset = 0;
};

StoredObject Parse(const std::string& bytes)
{
    StoredObject object;
    ObjectLayout::ObjectHeader header;
    ObjectSerializer::Deserialize(MemRange(bytes), header, 0);
    object.version = header.version;
    object.dataOffset = header.dataOffset;
    // Objects of layout version 2 were written with version 7's widths.
    const ObjectLayout::SerializationContext context =
        header.version == 2 ? ObjectLayout::SerializationContext(FilespaceVersion::V7)
                            : ObjectLayout::SerializationContext();
    ObjectSerializer::Deserialize(context, MemRange(bytes), object.descriptors, 0);
    return object;
}

std::size_t PointerCount(const StoredObject& object)
{
    std::size_t count = 0;
    for (const ObjectLayout::Descriptor& descriptor : object.descriptors)
    {
        for (const ObjectLayout::Pointer& pointer : descriptor.GetPointers())
        {
            count += pointer.IsUninitialized() ? 0 : 1;
        }
    }
    return count;
}

class ChainMigratedLayoutTest : public ChainClientTest
{
protected:
    ChainFileSystemClient& StartClient(const std::string& cacheName)
    {
        ChainFileSystemClientParams params = ClientParams(cacheName);
        params.objectStore = standIn.GetActor();
        params.bucketName = Bucket;
        return ChainClientTest::StartClient(std::move(params));
    }

    // Puts every stored object back as filespace version 7 wrote it: layout version 2 with the
    // same (wide) widths, so its block records stay where its pointers say.
    void RewriteObjectsInVersion2()
    {
        for (const std::string& key : standIn.Storage().Keys(Bucket))
        {
            const std::string bytes = *standIn.Storage().Get(Bucket, key);
            const StoredObject object = Parse(bytes);
            ASSERT_EQ(object.version, 3u) << key;
            MutableBuffer out;
            const MemRange blocks[] = {
                MemRange(MemRange(bytes), object.dataOffset, bytes.size() - object.dataOffset)};
            const std::size_t end = ObjectSerializer::SerializeObject(
                ObjectLayout::SerializationContext(FilespaceVersion::V7), object.descriptors,
                blocks, out, 0);
            ASSERT_EQ(end, bytes.size()) << key;
            standIn.Storage().Put(Bucket, key, MemRange(out.GetBegin(), end));
        }
    }

    StandInObjectStore standIn{system, nullptr, "ObjectStore", Bucket};
};

} // namespace ChainMigratedLayoutTestLocal

using ChainMigratedLayoutTestLocal::ChainMigratedLayoutTest;

// Each block of a file goes up as an object of its own that holds the file's level-1 descriptor
// as far as it was written: the file's last object is the one its layout reads, and the earlier
// ones are read for their block records alone, which do not depend on the layout version.
TEST_F(ChainMigratedLayoutTest, MigratedVersion7FilesReadBackAndTheirLayoutObjectsBecomeVersion3)
{
    using namespace ChainMigratedLayoutTestLocal;
    Model model;
    {
        ChainFileSystemClient& client = StartClient("before");
        FileSystem& fs = *client.GetFileSystem();
        WriteInPieces(fs, "two.bin", model, RandomBytes(2 * Block, 1), 0, Block);
        WriteInPieces(fs, "notes.txt", model, CompressibleText(3 * Block + 777), 0, Block);
        WriteInPieces(fs, "tail.bin", model, RandomBytes(Block + 5, 2), 0, Block);
        fs.SyncAll();
        client.FlushDataCache();
        ExternalQuery<>::AwaitCall(
            0, system.GetActor("ClientConfigManager"), &ConfigManagerBase::SetGlobalConfig,
            Config::SettingList{Config::Setting("FsMigration.InitialFSVersion", std::uint32_t{7})},
            ConfigManagerBase::CallerKind::Internal);
        client.Stop();
    }
    RewriteObjectsInVersion2();
    const std::vector<std::string> keys = standIn.Storage().Keys(Bucket);
    ASSERT_FALSE(keys.empty());

    // An empty data cache: every block comes from the objects.
    ChainFileSystemClient& client = StartClient("after");
    FileSystem& fs = *client.GetFileSystem();
    EXPECT_THAT(Mismatches(fs, model), IsEmpty());
    client.Stop();

    // Per file, the object with the most pointers holds its live descriptor.
    std::map<FileId, std::pair<std::size_t, std::string>> layoutObject;
    std::map<std::string, StoredObject> objects;
    for (const std::string& key : standIn.Storage().Keys(Bucket))
    {
        objects[key] = Parse(*standIn.Storage().Get(Bucket, key));
        const StoredObject& object = objects[key];
        ASSERT_FALSE(object.descriptors.empty()) << key;
        auto& [pointers, owner] = layoutObject[object.descriptors.front().GetFileId()];
        if (PointerCount(object) > pointers)
        {
            pointers = PointerCount(object);
            owner = key;
        }
    }
    EXPECT_EQ(standIn.Storage().Keys(Bucket), keys);
    EXPECT_EQ(layoutObject.size(), 3u);
    for (const auto& [file, entry] : layoutObject)
    {
        EXPECT_EQ(objects[entry.second].version, 3u) << entry.second;
    }
    // Read again from the objects, now in the current layout.
    ChainFileSystemClient& again = StartClient("again");
    EXPECT_THAT(Mismatches(*again.GetFileSystem(), model), IsEmpty());
    again.Stop();
}
