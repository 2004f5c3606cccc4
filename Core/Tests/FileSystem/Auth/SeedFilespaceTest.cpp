#include "Support/Hub/SeedFilespace.h"

#include "Common/ScopedFilespaceVersion.h"
#include "Common/ScopedKeyStackVersion.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Auth/AccessManager.h"
#include "FileSystem/Auth/AccessManagerTestSupport.h"
#include "FileSystem/Common/FileSystemInitHelper.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "Support/Hub/HubJwt.h"
#include "Support/Peers/ScratchFolder.h"
#include "Support/WebService/StandInWebService.h"

#include <boost/lexical_cast.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace SeedFilespaceTestLocal {
namespace {

std::string ReadText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SeedFilespaceTest, ASeededHubAnswersTheSettingsAndTheAdminsRootShareToAFreshClient)
{
    StandInWebService service;
    HubTest::SeedFilespaceParams params;
    params.fixtureFile = service.FixtureFile();
    const HubTest::SeedFolder seed = HubTest::SeedFilespace(params);
    EXPECT_EQ(seed.folder.parent_path(), service.FixtureFile().parent_path());
    // A second seed beside the same fixture would replace the first one's keys: refused, and the
    // first stays whole.
    EXPECT_THROW(HubTest::SeedFilespace(params), std::invalid_argument);

    // The hub's store opens the seed's records at the key stack they were written with; without
    // it the store's actor fails to start and every call comes back as "Proxy error".
    const ScopedFilespaceVersion filespace(FilespaceVersion::V10);
    const ScopedKeyStackVersion keyStack(KeyStackVersion::V3);
    ScratchFolder folder;
    TestHubOptions options = HubTest::PrepareSeededHub(seed, folder.Path() / "hub",
                                                       HubTest::WriteHubTokenKey(folder.Path()));
    options.openSession = true;
    TestHub hub(options);
    const HubTest::SeedFixtureKeys keys = HubTest::ReadSeedFixture(service.FixtureFile());
    const std::string serverPublicKey =
        RSACryptoHelper::Create(ReadText(options.serverKeyFile), FilespaceVersion::V10)
            ->ExportKeys()
            .first;
    std::filesystem::create_directories(folder.Path() / "config");
    HubTest::HubSettingsClient fresh(hub, 1, keys, serverPublicKey, folder.Path() / "config");

    const ActorRef& settings = fresh.ConfigManager();
    EXPECT_EQ(FileSystemInitHelper::GetFilespaceVersion(settings), FilespaceVersion::V10);
    EXPECT_EQ(FileSystemInitHelper::GetServerRSAPublicKey(settings), serverPublicKey);
    EXPECT_EQ(FileSystemInitHelper::GetObjectStoreType(settings), "ram");
    EXPECT_EQ(FileSystemInitHelper::GetBlockSize(settings), 1024u * 1024u);
    Config::Setting mode;
    ASSERT_TRUE(FileSystemInitHelper::TryGetStoredSetting(settings, "FilespaceInit",
                                                          "encryptionMode", &mode));
    const MemRange text = mode.GetValue().AsMemRange();
    EXPECT_EQ(std::string(text.GetBegin(), text.GetSize()), "encrypted");

    // The administrators' group opens the root share with its own key.
    AccessTest::FakeCryptoProvider groupKeys;
    const auto admins = boost::lexical_cast<boost::uuids::uuid>(std::string(HubTest::AdminGroupId));
    groupKeys.Add(admins, RSACryptoHelper::Create(keys.adminKey, FilespaceVersion::V10));
    Auth::PrincipalShare root;
    fresh.OnFiber([&] {
        AwaitingSnapshotTupleKeyStore view(fresh.Store());
        root = Auth::AccessManager(&groupKeys, &view).FindShare(admins, FileId::Root());
    });
    EXPECT_EQ(root.fileId, FileId::Root());
    EXPECT_TRUE(root.permissions.Has(Permissions::Full));
    EXPECT_EQ(root.shareKey.size(), 32u);
}

// What SeedFilespace hands back is what a reader of the folder gets: a caller that starts from
// the returned value (rather than reading the folder again, as a user of the "seed" command does)
// must log in with the same root password, or its start goes to the hub without a session.
TEST(SeedFilespaceTest, TheReturnedSeedIsTheOneItsFolderDescribes)
{
    StandInWebService service;
    for (const FilespaceVersion version : {FilespaceVersion::V6, FilespaceVersion::V10})
    {
        SCOPED_TRACE(version.ToString());
        ScratchFolder folder;
        HubTest::SeedFilespaceParams params;
        params.fixtureFile = service.FixtureFile();
        params.folder = folder.Path() / "seed";
        params.version = version;
        const HubTest::SeedFolder made = HubTest::SeedFilespace(params);
        const HubTest::SeedFolder read = HubTest::ReadSeedFolder(made.folder);
        EXPECT_EQ(made.folder, read.folder);
        EXPECT_EQ(made.filespaceId, read.filespaceId);
        EXPECT_EQ(made.version, read.version);
        EXPECT_EQ(made.storeType, read.storeType);
        EXPECT_EQ(made.rootPassword, read.rootPassword);
        EXPECT_EQ(made.rootPassword,
                  version < FilespaceVersion::V7 ? HubTest::SeedRootPassword : "");
    }
}

} // namespace
} // namespace SeedFilespaceTestLocal
