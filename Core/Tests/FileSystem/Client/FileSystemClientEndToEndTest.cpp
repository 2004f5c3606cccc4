#include "FileSystem/Client/FileSystemClientEndToEndFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FileSystemClientEndToEndTestLocal {
namespace {

using FileSystemClientTesting::FileSystemClientEndToEndFixture;
using FileSystemClientTesting::HubRoad;
using FileSystemClientTesting::ReadText;

class FileSystemClientEndToEndTest : public FileSystemClientEndToEndFixture
{
protected:
    FileSystemClientEndToEndTest() { StartSeededHub(); }
};

TEST_P(FileSystemClientEndToEndTest, TheStartRoadSetsUpTheSeededFilespaceTearsDownAndSetsUpAgain)
{
    FileSystemClient& fileSystemClient = Client();
    const Auth::UserCredentials credentials = WebServiceCredentials();
    fileSystemClient.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});

    const FilespaceProperties& properties =
        FileSystemClientTestAccess::Properties(fileSystemClient);
    EXPECT_EQ(properties.version, FilespaceVersion::V10);
    EXPECT_EQ(properties.encryptionMode, "encrypted");
    EXPECT_EQ(TakeStatus(), std::vector<std::string>{"Starting the metadata services..."});
    EXPECT_EQ(NodeIndex(), 1u);
    const std::string nodeFile = ReadText(folder / Node::ConfigFileName);
    EXPECT_FALSE(nodeFile.empty());

    // Once set up, a second call neither starts nor reports anything.
    fileSystemClient.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_TRUE(TakeStatus().empty());

    fileSystemClient.TearDownMetadataEnv();
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
    EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Stopping the metadata services...",
                                                      "Stopping the key stores..."}));

    // The same client sets up again as the same node.
    fileSystemClient.SetupMetadataEnv(credentials, FilespaceVersion::Unknown, {});
    EXPECT_EQ(FileSystemClientTestAccess::Properties(fileSystemClient).version,
              FilespaceVersion::V10);
    EXPECT_EQ(NodeIndex(), 1u);
    EXPECT_EQ(ReadText(folder / Node::ConfigFileName), nodeFile);
    fileSystemClient.TearDownMetadataEnv();
    EXPECT_EQ(LeftRunning(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(BothRoads, FileSystemClientEndToEndTest,
                         testing::Values(HubRoad::Direct, HubRoad::Tls),
                         FileSystemClientTesting::RoadName);

} // namespace
} // namespace FileSystemClientEndToEndTestLocal
