/*
 * Exercises the in-memory filespace initializer against a real configuration manager: what it
 * reports, how it picks a bucket name, which parameters it refuses and how it stores credentials.
 * Calls that talk to the manager go through Run, because they block and have to await on an actor;
 * Run also brings their exceptions back to the test. Results are read from the returned info or,
 * with Stored, from the global settings.
 */
#include "FileSystem/Common/MemFileSystemInitializer.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "FileSystem/Common/InitSettingsFixture.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace MemFileSystemInitializerTestLocal {

using Params = FileSystemInitParams;

// A fixed id makes the derived bucket names below predictable.
const boost::uuids::uuid FilespaceId =
    boost::uuids::string_generator()("0123abcd-89ab-cdef-0123-456789abcdef");

class MemFileSystemInitializerTest : public InitSettingsFixture
{
protected:
    // Constructed after the base fixture, so managerRef exists and the definitions are already
    // registered when the initializer receives them.
    MemFileSystemInitializer initializer{managerRef, FilespaceId};
};

} // namespace MemFileSystemInitializerTestLocal

using MemFileSystemInitializerTestLocal::MemFileSystemInitializerTest;

TEST_F(MemFileSystemInitializerTest, GetInfoReportsTheInMemoryStoreAndItsDefaults)
{
    using namespace MemFileSystemInitializerTestLocal;
    FileSystemInitInfo info;
    Run([&] { info = initializer.GetInfo(); });
    EXPECT_EQ(info.objectStore, "in-memory");
    EXPECT_FALSE(info.initialized);
    // The setting counts KiB and the info counts bytes: the default of 256 gives 256 * 1024 =
    // 262144, and the 64 stored below gives 65536.
    EXPECT_EQ(info.blockSize, 262144u);
    // With nothing stored the report says version 3, although the setting's own default is 0.
    EXPECT_EQ(info.filespaceVersion, FilespaceVersion(3));

    // Only the four fields come from the settings; the connection settings are never reported.
    Params stored{{"objectStore", "ram"}, {"blockSize", "64"},      {"region", "eu-1"},
                  {"provider", "Acme"},   {"bucketName", "zt-mem"}, {"virtualAddressing", "1"}};
    // Storing and reading share one script, so GetInfo runs after the parameters have been
    // written.
    Run([&] {
        FileSystemInitHelper::StoreInitParams(managerRef, &stored, FilespaceVersion(6));
        info = initializer.GetInfo();
    });
    // The report keeps its own name for the store, whatever spelling was stored; here that was
    // "ram".
    EXPECT_EQ(info.objectStore, "in-memory");
    EXPECT_TRUE(info.initialized);
    EXPECT_EQ(info.blockSize, 65536u);
    EXPECT_EQ(info.filespaceVersion, FilespaceVersion(6));
    EXPECT_EQ(info.region, "");
    EXPECT_EQ(info.provider, "");
    EXPECT_EQ(info.bucketName, "");
    EXPECT_FALSE(info.virtualAddressing);
}

TEST_F(MemFileSystemInitializerTest, TheBucketIsTheGivenNameElseTheStoreRuleOverTheFilespaceName)
{
    using namespace MemFileSystemInitializerTestLocal;
    struct Row
    {
        const char* name;
        Params params;
        std::optional<std::string> bucket; // none: refused
    };
    // The presence of bucketName decides, not its content, so an empty one still wins over the
    // filespace name. A derived name replaces the space with a hyphen and appends a hyphen and the
    // id; with an empty filespace name the id stands alone, without a leading hyphen. Keys are
    // case-sensitive, so "BucketName" counts as absent.
    const Row rows[] = {
        {"given name wins", {{"bucketName", "zt-given"}, {"fileSystemName", "Team"}}, "zt-given"},
        {"empty given name", {{"bucketName", ""}, {"fileSystemName", "Team"}}, ""},
        {"derived",
         {{"fileSystemName", "Team Files"}},
         "Team-Files-0123abcd-89ab-cdef-0123-456789abcdef"},
        {"empty filespace name", {{"fileSystemName", ""}}, "0123abcd-89ab-cdef-0123-456789abcdef"},
        {"neither", {{"BucketName", "zt-case"}}, std::nullopt},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        if (row.bucket)
        {
            EXPECT_EQ(initializer.GetBucketName(row.params), *row.bucket);
            continue;
        }
        EXPECT_EQ(
            ThrownMessage<InvalidArgumentException>([&] { initializer.GetBucketName(row.params); }),
            "An in-memory filespace needs a bucketName or a fileSystemName parameter");
    }
}

// Refusals of Init come before the sequence: nothing is stored.
TEST_F(MemFileSystemInitializerTest, InitRefusesBadParametersWritingNothing)
{
    using namespace MemFileSystemInitializerTestLocal;
    // Each row changes a copy of this set in a single key, so the message can be traced to that
    // key.
    const Params good{{"objectStore", "ram"},
                      {"encryptionMode", "encrypted"},
                      {"password", "root-password"},
                      {"fileSystemName", "Team"}};
    struct Row
    {
        const char* name;
        Params params;
        std::string message;
    };
    const auto without = [&](const std::string& key) {
        Params params = good;
        params.erase(key);
        return params;
    };
    const auto with = [&](const std::string& key, const std::string& value) {
        Params params = good;
        params[key] = value;
        return params;
    };
    const Row rows[] = {
        {"no bucket source", without("fileSystemName"),
         "An in-memory filespace needs a bucketName or a fileSystemName parameter"},
        {"not encrypted", without("encryptionMode"),
         "Encryption is required for all filespace versions"},
        {"unsupported version", with("filespaceVersion", "12"), "Invalid filespace version 12"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Run rethrows the exception from the actor in the test itself, where ThrownMessage can
        // catch it.
        EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                      [&] { Run([&] { initializer.Init({}, row.params); }); }),
                  row.message);
        for (const char* key : {"objectStore", "bucketName", "accessKeyId", "secretKey"})
        {
            // Expects nullopt rather than an empty text, since even a stored empty value would be
            // a write. The rows share one manager, so something left behind by one row would also
            // show up in the next.
            EXPECT_EQ(Stored("FilespaceConfig", key), std::nullopt) << key;
        }
    }
}

TEST_F(MemFileSystemInitializerTest, CredentialsAreAcceptedAndStoredAsGiven)
{
    using namespace MemFileSystemInitializerTestLocal;
    Run([&] {
        // Passes by returning, since an exception would come back through Run and fail the test.
        initializer.ValidateObjectStoreCredentials({"", ""});
        initializer.StoreObjectStoreCredentials({"AKID-1", "secret-1"});
        initializer.StoreObjectStoreCredentials({"AKID-2", "secret-2"});
    });
    EXPECT_EQ(Stored("FilespaceConfig", "accessKeyId"), "AKID-2");
    EXPECT_EQ(Stored("FilespaceConfig", "secretKey"), "secret-2");
    // Two stores give 2: the sequence advances with each store, while the validation before them
    // does not count. The second pair replaces the first.
    EXPECT_EQ(Stored("FilespaceConfig", "reconfigureSequence"), "2");
}
