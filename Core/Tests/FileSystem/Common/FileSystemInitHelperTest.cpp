#include "FileSystem/Common/FileSystemInitHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Common/InitSettingsFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace FileSystemInitHelperTestLocal {

using Params = FileSystemInitParams;

using FileSystemInitHelperTest = InitSettingsFixture;

} // namespace FileSystemInitHelperTestLocal

using FileSystemInitHelperTestLocal::FileSystemInitHelperTest;

TEST(FileSystemInitHelperCredentialsTest, TheCredentialPairIsBothKeysOrNone)
{
    using namespace FileSystemInitHelperTestLocal;
    struct Row
    {
        Params params;
        std::optional<ObjectStoreCredentials> expected; // none: refused
    };
    const Row rows[] = {
        {{}, ObjectStoreCredentials{}},
        {{{"accessKeyId", "AKID"}, {"secretKey", "s3cr3t"}},
         ObjectStoreCredentials{"AKID", "s3cr3t"}},
        {{{"accessKeyId", ""}, {"secretKey", "s3cr3t"}}, ObjectStoreCredentials{"", "s3cr3t"}},
        {{{"accessKeyId", "AKID"}}, std::nullopt},
        {{{"secretKey", "s3cr3t"}, {"serverAccessKeyId", "AKID"}}, std::nullopt},
    };
    for (const Row& row : rows)
    {
        if (row.expected)
        {
            EXPECT_EQ(FileSystemInitHelper::GetObjectStoreCredentials(row.params), *row.expected);
            continue;
        }
        try
        {
            FileSystemInitHelper::GetObjectStoreCredentials(row.params);
            ADD_FAILURE() << "accepted";
        }
        catch (const InvalidArgumentException& error)
        {
            const auto& wrapped = dynamic_cast<const ExceptionWrapperBase&>(error);
            EXPECT_STREQ(wrapped.GetWhat(),
                         "Both accessKeyId and secretKey parameters must be provided!");
            // The secret never reaches the report.
            EXPECT_EQ(std::string(wrapped.GetDetailedReport()).find("s3cr3t"), std::string::npos);
        }
    }
}

// Only a complete pair with an access key id is stored, once as the client and once as the
// server copy; every credential key leaves the map whatever happens to it.
TEST_F(FileSystemInitHelperTest, OnlyACompletePairIsStoredAsClientAndServerCredentials)
{
    using namespace FileSystemInitHelperTestLocal;
    struct Row
    {
        const char* name;
        Params params;
        bool stored;
    };
    const Row rows[] = {
        {"access key id only", {{"accessKeyId", "AKID1"}}, false},
        {"empty access key id", {{"accessKeyId", ""}, {"secretKey", "secret2"}}, false},
        {"server keys from the caller",
         {{"serverAccessKeyId", "AKID3"}, {"serverSecretKey", "secret3"}},
         false},
        {"complete pair", {{"accessKeyId", "AKID4"}, {"secretKey", "secret4"}}, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Params params = row.params;
        params["objectStore"] = "s3";
        Run([&] {
            FileSystemInitHelper::NormalizeAndStoreParams(managerRef, &params, FilespaceVersion(7));
        });
        for (const char* key : {"accessKeyId", "secretKey", "serverAccessKeyId", "serverSecretKey"})
        {
            EXPECT_EQ(params.count(key), row.stored ? 1u : 0u) << key;
        }
        const std::optional<std::string> none;
        EXPECT_EQ(Stored("FilespaceConfig", "accessKeyId"), row.stored ? "AKID4" : none);
        // The server copy is encrypted for the server: the client sees only that it is there.
        EXPECT_EQ(Stored("FilespaceConfig", "serverAccessKeyId").has_value(), row.stored);
        EXPECT_EQ(Stored("FilespaceConfig", "secretKey"), row.stored ? "secret4" : none);
        EXPECT_EQ(Stored("FilespaceConfig", "serverSecretKey").has_value(), row.stored);
        EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), "s3");
    }
}

// What StoreInitParams adds, removes, stores under which name, and deletes.
TEST_F(FileSystemInitHelperTest, InitParametersBecomeSettingsAndAbsentOptionalOnesAreDeleted)
{
    using namespace FileSystemInitHelperTestLocal;
    Run([&] {
        Params earlier{
            {"region", "eu-west-1"}, {"endpoint", "s3.example"}, {"virtualAddressing", "1"}};
        FileSystemInitHelper::StoreInitParams(managerRef, &earlier, FilespaceVersion(7));
    });
    ASSERT_EQ(Stored("FilespaceConfig", "region"), "eu-west-1");

    Params params{{"BucketName", "zt-bucket"},       {"region", ""},
                  {"password", "root-password"},     {"workspaceAccessToken", "token"},
                  {"proxy", "http://proxy:3128"},    {"noSuchSetting", "ignored"},
                  {"RSAPublic", "given public key"}, {"filespaceVersion", "2"}};
    Run([&] { FileSystemInitHelper::StoreInitParams(managerRef, &params, FilespaceVersion(9)); });

    EXPECT_EQ(params.at("RSAPublic"), "given public key");
    EXPECT_EQ(params.at("RSAPrivate"), std::string(128, '\0'));
    EXPECT_EQ(params.at("filespaceVersion"), "9");
    for (const char* removed : {"password", "workspaceAccessToken", "proxy"})
    {
        EXPECT_EQ(params.count(removed), 0u) << removed;
    }
    EXPECT_EQ(Stored("FilespaceConfig", "bucketName"), "zt-bucket");
    EXPECT_EQ(Stored("FilespaceInit", "filespaceVersion"), "9");
    EXPECT_EQ(Stored("FilespaceInit", "RSAPublic"), "given public key");
    EXPECT_EQ(Stored("FilespaceConfig", "proxy"), std::nullopt);
    // Present but empty is stored; absent is deleted.
    EXPECT_EQ(Stored("FilespaceConfig", "region"), "");
    EXPECT_EQ(Stored("FilespaceConfig", "endpoint"), std::nullopt);
    EXPECT_EQ(Stored("FilespaceConfig", "virtualAddressing"), std::nullopt);
    EXPECT_EQ(FileSystemInitHelper::GetAbsentOptionalKeys(params),
              (std::vector<std::string>{"virtualAddressing", "locationConstraint", "endpoint"}));
}

// A value its definition refuses fails the whole write: nothing is stored or deleted.
TEST_F(FileSystemInitHelperTest, ARefusedValueWritesNothing)
{
    using namespace FileSystemInitHelperTestLocal;
    Run([&] {
        Params earlier{{"region", "eu-west-1"}};
        FileSystemInitHelper::StoreInitParams(managerRef, &earlier, FilespaceVersion(7));
    });
    Params params{{"bucketName", "zt-new"}, {"blockSize", "large"}};
    EXPECT_ANY_THROW(Run(
        [&] { FileSystemInitHelper::StoreInitParams(managerRef, &params, FilespaceVersion(7)); }));
    EXPECT_EQ(Stored("FilespaceConfig", "bucketName"), std::nullopt);
    EXPECT_EQ(Stored("FilespaceConfig", "region"), "eu-west-1");
}

// The readers on a filespace that stored nothing, then on one that did; the credential change
// raises the sequence by one each time.
TEST_F(FileSystemInitHelperTest, ReadersGiveDefaultsUntilValuesAreStored)
{
    using namespace FileSystemInitHelperTestLocal;
    Run([&] {
        EXPECT_EQ(FileSystemInitHelper::GetFilespaceVersion(managerRef), FilespaceVersion(3));
        EXPECT_EQ(FileSystemInitHelper::GetBlockSize(managerRef), 262144u);
        EXPECT_EQ(FileSystemInitHelper::GetObjectStoreType(managerRef), "");
        EXPECT_TRUE(FileSystemInitHelper::IsListBucketPermissionRequired(managerRef));
        EXPECT_EQ(FileSystemInitHelper::GetReconfigureSequence(managerRef), 0u);
        EXPECT_FALSE(FileSystemInitHelper::GetInitInfo(managerRef).initialized);
    });
    Params params{{"objectStore", "s3"},
                  {"blockSize", "64"},
                  {"protocol", "https"},
                  {"bucketName", "zt-info"},
                  {"objectPrefix", "fs/"},
                  {"locationConstraint", "1"},
                  {"listBucketPermissionRequired", "0"}};
    Run([&] { FileSystemInitHelper::StoreInitParams(managerRef, &params, FilespaceVersion(7)); });
    Run([&] {
        for (int i = 0; i < 2; ++i)
        {
            FileSystemInitHelper::StoreObjectStoreCredentials(managerRef, {"AKID", "secret"});
        }
        EXPECT_EQ(FileSystemInitHelper::GetReconfigureSequence(managerRef), 2u);
        EXPECT_EQ(FileSystemInitHelper::GetFilespaceVersion(managerRef), FilespaceVersion(7));
        EXPECT_EQ(FileSystemInitHelper::GetBlockSize(managerRef), 65536u);
        EXPECT_FALSE(FileSystemInitHelper::IsListBucketPermissionRequired(managerRef));
        const FileSystemInitInfo info = FileSystemInitHelper::GetInitInfo(managerRef);
        EXPECT_EQ(info.objectStore, "s3");
        EXPECT_TRUE(info.initialized);
        EXPECT_EQ(info.blockSize, 65536u);
        EXPECT_EQ(info.bucketName, "zt-info");
        EXPECT_TRUE(info.locationConstraint);
        EXPECT_FALSE(info.virtualAddressing);

        const Params credential = FileSystemInitHelper::MakeCredentialParams({"AK2", "S2"}, info);
        EXPECT_EQ(credential, (Params{{"accessKeyId", "AK2"},
                                      {"secretKey", "S2"},
                                      {"provider", ""},
                                      {"region", ""},
                                      {"endpoint", ""},
                                      {"protocol", "https"},
                                      {"bucketName", "zt-info"},
                                      {"objectPrefix", "fs/"},
                                      {"locationConstraint", "true"}}));
    });
    EXPECT_EQ(Stored("FilespaceConfig", "secretKey"), "secret");
    EXPECT_TRUE(Stored("FilespaceConfig", "serverSecretKey").has_value());
}

TEST(FileSystemInitHelperParameterNamesTest, ObjectStoreParametersAreMatchedExactly)
{
    for (const char* name :
         {"accessKeyId", "secretKey", "provider", "region", "endpoint", "protocol",
          "locationConstraint", "virtualAddressing", "bucketName", "proxy", "objectPrefix"})
    {
        EXPECT_TRUE(FileSystemInitHelper::IsObjectStoreParameter(name)) << name;
    }
    for (const char* name : {"AccessKeyId", "storageClass", "serverAccessKeyId", "bucketName ", "",
                             "objectStore", "password"})
    {
        EXPECT_FALSE(FileSystemInitHelper::IsObjectStoreParameter(name)) << name;
    }
}
