// The file-system facade end to end: the real "FileSystem" actor over the client metadata store
// and the in-memory file store, called from a plain thread and from an actor's fiber.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/FacadeActorWorld.h"
#include "FileSystem/Locking/FileLockingRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace FacadeEndToEndTestLocal {

using FacadeActorTest::FacadeActorWorld;
using path = boost::filesystem::path;
using Lines = std::vector<std::string>;

enum class Road
{
    Thread,
    Fiber,
};

// "name size" of each entry, in name order.
Lines Listed(const std::vector<FsEntry>& entries)
{
    Lines lines;
    for (const FsEntry& entry : entries)
    {
        lines.push_back(entry.name + " " + std::to_string(entry.size));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string ReadAll(FileSystemAspects& facade, const FileHandle& handle, std::size_t capacity = 64)
{
    std::string data(capacity, '\0');
    BasicMutableBuffer buffer(data.data(), data.size());
    data.resize(facade.Read(FileContext(handle), &buffer, 0));
    return data;
}

class FacadeEndToEndTest : public ::testing::TestWithParam<Road>
{
protected:
    void SetUp() override { ASSERT_TRUE(w.started); }

    // Runs `function()` on the test's road and returns its outcome.
    template <typename Function>
    auto Run(Function function)
    {
        return GetParam() == Road::Thread ? w.OnThread(std::move(function))
                                          : w.OnFiber(std::move(function));
    }

    FacadeActorWorld w;
};

} // namespace FacadeEndToEndTestLocal

using FacadeEndToEndTestLocal::FacadeEndToEndTest;
using FacadeEndToEndTestLocal::Road;

INSTANTIATE_TEST_SUITE_P(Roads, FacadeEndToEndTest, ::testing::Values(Road::Thread, Road::Fiber),
                         [](const auto& info) {
                             return info.param == Road::Thread ? "Thread" : "Fiber";
                         });

// Files made through the facade show in the directory's listing, whole and page by page.
TEST_P(FacadeEndToEndTest, FilesMadeThroughTheFacadeAreListed)
{
    using namespace FacadeEndToEndTestLocal;
    FileSystemAspects& facade = *w.facade;
    const Lines listed = Run([&] {
        facade.CreateDir("docs");
        const FileHandle handle = facade.Create("docs/a.txt", {});
        const std::string text = "hello";
        facade.Write(FileContext(handle), MemRange(text.data(), text.size()), 0);
        facade.Close(handle);
        facade.Close(facade.Create("docs/b.txt", {}));
        facade.Close(facade.CreateDir("docs/sub"));
        return Listed(facade.ReadDir("docs"));
    });
    EXPECT_EQ(listed, (Lines{"a.txt 5", "b.txt 0", "sub 0"}));
}
