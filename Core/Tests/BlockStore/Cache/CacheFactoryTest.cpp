/*
 * Checks where a cache factory places its data and what creating a cache leaves on disk. Each test
 * works in its own randomly named folder below the system's temp directory and hands it to the
 * factory through `folders`. Caches are created inside `host.Run`, and the folder is examined
 * after that call has returned. Where error reports matter, a handler collects their texts so the
 * test can count them.
 */
#include "BlockStore/Cache/CacheFactory.h"

#include "BlockStore/Cache/MemCacheStore.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/BlockStore/CacheTestHost.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace BlockStore;
using namespace BlockStoreTest;

namespace CacheFactoryTestLocal {

class CacheFactoryTest : public ::testing::Test
{
protected:
    CacheFactoryTest()
        : root(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("cachefactory-%%%%-%%%%"))
    {
        boost::filesystem::create_directories(root);
        // The trailing slash makes Poco take the last part as a directory; without it that part
        // would be parsed as a file name.
        folders.SetBase(Poco::Path(root.string() + "/"));
        // This only registers the name: the in-memory test relies on no `client` folder being on
        // disk.
        folders.AddDirectory("client");
    }
    ~CacheFactoryTest() override
    {
        boost::system::error_code ignored;
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor, which would end the test program.
        boost::filesystem::remove_all(root, ignored);
    }

    CacheSettings Settings(bool inMemory)
    {
        CacheSettings settings(4096, inMemory);
        // 65536 bytes in pages of 4096 give the 16 pages the in-memory test expects.
        settings.SetSize(4096 * 16);
        return settings;
    }

    boost::filesystem::path root;
    PathPair folders;
    CacheTestHost host;
};

TEST_F(CacheFactoryTest, LocationIsTheClientFolderBelowTheRootOrTheGivenFolderThenCache)
{
    CacheFactory factory(folders, {}, "");
    const std::string r = root.string();
    EXPECT_EQ(factory.GetLocation(), r + "/client/cache");
    struct Case
    {
        std::string text;
        std::string location;
    };
    for (const Case& c :
         {Case{"/data/L", "/data/L/client/cache"}, Case{"/data/L/", "/data/L/client/cache"},
          Case{"/data/L/x/..", "/data/L/client/cache"},
          Case{"/data/./L//", "/data/L/client/cache"}})
    {
        EXPECT_EQ(factory.ResolveLocation(c.text), c.location) << c.text;
    }
    factory.SetLocation("/data/L/x/..");
    EXPECT_EQ(factory.GetLocation(), "/data/L/client/cache");
}

TEST_F(CacheFactoryTest, InMemoryCacheMakesNoFile)
{
    CacheFactory factory(folders, {}, "");
    host.Run([&] {
        std::unique_ptr<Cache> cache =
            factory.CreateCache(nullptr, Settings(true), nullptr, nullptr);
        EXPECT_NE(dynamic_cast<MemCacheStore*>(cache->GetPageStore()), nullptr);
        EXPECT_EQ(cache->GetPageCount(), 16u);
    });
    EXPECT_FALSE(boost::filesystem::exists(root / "client"));
}

TEST_F(CacheFactoryTest, PersistedCacheOpensItsDatabaseButNotItsPageFile)
{
    std::vector<std::string> reports;
    CacheFactory factory(
        folders, [&](const std::string& text) { reports.push_back(text); }, "");
    host.Run([&] {
        // The cache is local to the lambda, so it is destroyed before the folder checks below.
        std::unique_ptr<Cache> cache =
            factory.CreateCache(nullptr, Settings(false), nullptr, nullptr);
        EXPECT_EQ(dynamic_cast<MemCacheStore*>(cache->GetPageStore()), nullptr);
        EXPECT_FALSE(cache->ShouldTerminate());
    });
    EXPECT_TRUE(boost::filesystem::is_directory(root / "client/cache/meta"));
    EXPECT_FALSE(boost::filesystem::exists(root / "client/cache/store"));
    EXPECT_TRUE(reports.empty());
}

TEST_F(CacheFactoryTest, UncreatableDatabaseFolderIsReportedOnceAndThrown)
{
    // A file where the cache directory's parent should be.
    std::ofstream(root.string() + "/blocker") << "x";
    // The exception must come with or without a handler; the empty handler only means that nothing
    // is collected.
    for (const bool withHandler : {true, false})
    {
        std::vector<std::string> reports;
        KeyStoreFatalErrorHandler handler;
        if (withHandler)
        {
            handler = [&](const std::string& text) { reports.push_back(text); };
        }
        CacheFactory factory(folders, handler, (root / "blocker").string());
        EXPECT_THROW(
            host.Run([&] { factory.CreateCache(nullptr, Settings(false), nullptr, nullptr); }),
            InitException);
        // An assertion that stops the test, since `reports[0]` below needs an element.
        ASSERT_EQ(reports.size(), withHandler ? 1u : 0u);
        if (withHandler)
        {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(reports[0].rfind("Failed to open cache data: ", 0), 0u) << reports[0];
        }
    }
}

} // namespace CacheFactoryTestLocal
