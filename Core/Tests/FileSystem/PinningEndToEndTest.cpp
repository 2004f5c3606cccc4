// Pinning end to end: nodes of one filespace on the real block chain over one object storage,
// their metadata on the stand-in hub.

#include "Common/Buffers/BasicMutableBuffer.h"
#include "Common/Buffers/MemRange.h"
#include "Common/LogCapture.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Support/FileSystem/ChainHubNodes.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace PinningEndToEndTestLocal {
namespace {

constexpr std::size_t BlockBytes = std::size_t{ChainFileSystemClient::BlockSizeKiB} * 1024;

// What a file of the tree holds: `size` bytes that differ from file to file.
std::string Content(const std::string& name, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
    {
        bytes[i] = static_cast<char>('a' + (i / 4096 + name.size() * 7 + name.back()) % 26);
    }
    return bytes;
}

class PinningEndToEndTest : public ::testing::Test
{
protected:
    ~PinningEndToEndTest() override
    {
        if (HasFailure())
        {
            for (const LogCapture::Record& record : log.GetRecords())
            {
                std::cerr << record.source << ": " << record.text << "\n";
            }
        }
    }

    static void Write(FileSystem& fs, const std::string& name, const std::string& bytes)
    {
        const FileHandle handle = fs.Create(name, {});
        fs.Write(FileContext(handle), MemRange(bytes.data(), bytes.size()), 0);
        fs.Close(handle);
    }

    static std::string Read(FileSystem& fs, const std::string& name)
    {
        const std::uint64_t size = fs.GetEntry(name, 0).size;
        std::string bytes(size, '\0');
        const FileHandle handle = fs.Open(name, DesiredAccess::Read, {}, false);
        BasicMutableBuffer buffer(bytes.data(), bytes.size());
        const std::size_t read = size == 0 ? 0 : fs.Read(FileContext(handle), &buffer, 0);
        fs.Close(handle);
        bytes.resize(read);
        return bytes;
    }

    // Node b writes a tree the other nodes have never read: /tree with f0 (three blocks and a
    // bit), sub/f1 (one block) and sub/empty; its blocks reach the objects.
    void WriteTree(ChainHubNodes::Node& b)
    {
        FileSystem& fs = b.Fs();
        fs.Close(fs.CreateDir("tree"));
        fs.Close(fs.CreateDir("tree/sub"));
        for (const auto& [name, size] : Tree())
        {
            Write(fs, name, Content(name, size));
        }
        b.client->FlushDataCache();
        nodes.Synchronize(b);
    }

    static std::vector<std::pair<std::string, std::size_t>> Tree()
    {
        return {
            {"tree/f0", 3 * BlockBytes + 100}, {"tree/sub/f1", BlockBytes}, {"tree/sub/empty", 0}};
    }

    ScopedKeyStackVersion keyStack{KeyStackVersion::V3};
    ScopedFilespaceVersion filespace{FilespaceVersion::V10};
    LogCapture log{"", LogLevel::Warning};
    ChainHubNodes nodes;
};

// Node a, started before b wrote the tree, reads it back from the objects once its store has
// synchronised. It never does: a's lookup of tree/f0 fetches the file's records from the hub
// through the "GetParentDir" procedure, which reads the entries' backward records; b's store keeps
// those as its own path-index entries and never pushes them, the stand-in hub builds none, so the
// answer is empty and the same fetch goes out again for ever (thousands a second) while the read
// waits.
TEST_F(PinningEndToEndTest, DISABLED_ANodeReadsTheTreeAnotherNodeWroteMeanwhile)
{
    ChainHubNodes::Node& a = nodes.StartNode(1, "a");
    ChainHubNodes::Node& b = nodes.StartNode(2, "b");
    WriteTree(b);
    nodes.Synchronize(a);
    for (const auto& [name, size] : Tree())
    {
        EXPECT_EQ(Read(a.Fs(), name), Content(name, size)) << name;
    }
}

} // namespace
} // namespace PinningEndToEndTestLocal
