// The JSON documents of the daemon's "app" route, built from records without a daemon: texts of
// the enumerations, the UTC offset under several zones, the members present by link state and the
// written layout of the registration's endpoint lists.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Zelto/Client/DaemonDocuments.h"

#include <Poco/JSON/Parser.h>
#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace DaemonDocumentsTestsLocal {
namespace {

std::string Text(const Poco::JSON::Object::Ptr& document)
{
    std::ostringstream out;
    WriteJsonDocument(*document, out);
    return out.str();
}

// Parses what was written, so the assertions see the document as a reader does.
Poco::JSON::Object::Ptr Reread(const Poco::JSON::Object::Ptr& document)
{
    return Poco::JSON::Parser().parse(Text(document)).extract<Poco::JSON::Object::Ptr>();
}

std::set<std::string> Keys(const Poco::JSON::Object::Ptr& object)
{
    std::set<std::string> keys;
    for (const auto& [key, value] : *object)
    {
        keys.insert(key);
    }
    return keys;
}

// Sets TZ for its lifetime; the offset function re-reads it on every call.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* current = std::getenv("TZ"))
        {
            saved = current;
        }
        ::setenv("TZ", zone, 1);
    }
    ~ScopedTimeZone()
    {
        if (saved)
        {
            ::setenv("TZ", saved->c_str(), 1);
        }
        else
        {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::optional<std::string> saved;
};

DaemonStatus LinkedStatus()
{
    DaemonStatus status;
    status.link = {LinkState::Linked, LinkErrorCode::None, ""};
    status.fileSystem.filespaceName = "fs.example";
    status.fileSystem.filespaceId = "5d1e0a52-7c3b-4f0e-9a57-2f4b8f7c1d10";
    status.fileSystem.fileSizeLimit = 1ull << 40;
    status.fileSystem.compressionEnabled = true;
    status.fileSystem.compressionScheme = "lz4";
    status.fileSystem.initInfo.protocol = "https";
    status.fileSystem.initInfo.blockSize = 4u << 20;
    status.fileSystem.initInfo.objectStore = "S3";
    status.fileSystem.initInfo.bucketName = "bucket";
    status.fileSystem.initInfo.virtualAddressing = true;
    status.fileSystem.initInfo.filespaceVersion = FilespaceVersion(12);
    status.fileSystem.webService = "https://ws.example";
    status.fileSystem.workspaceId = "ws-1";
    status.objectStoreState = FileSystemState::NotConnected;
    status.serviceState = FileSystemState::Deactivated;
    status.getLatency = 7;
    status.putLatency = 2;
    status.mode.mode = FileSystemMode::SingleSnapshot;
    status.mode.snapshotId = 42;
    status.knownVersion = ExecutableVersion::SemVer(3, 9, 1234);
    status.user = "ann@example.com";
    status.identityProvider = "zelto";
    status.daemonMode = "application";
    status.syncStatus = 87;
    return status;
}

TEST(DaemonDocumentsTest, UtcOffsetFollowsTheLocalZone)
{
    // POSIX zone texts: no zone database needed and no daylight-saving rule to move the answer.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"NPT-5:45", "+0545"}, {"NST3:30", "-0330"}, {"UTC0", "+0000"},
        {"CET-1", "+0100"},    {"PST8", "-0800"},    {"IST-5:30", "+0530"},
    };
    for (const auto& [zone, expected] : cases)
    {
        ScopedTimeZone scoped(zone);
        EXPECT_EQ(FormatUtcOffset(), expected) << zone;
        // And in the information document, which reads the zone at each request.
        const auto system = Reread(MakeInfoDocument(SystemInfo{}))->getObject("system");
        EXPECT_EQ(system->getValue<std::string>("UTCOffset"), expected) << zone;
    }
}

TEST(DaemonDocumentsTest, AClockBeforeTheEpochIsRefusedWithItsText)
{
    ScopedTimeZone scoped("UTC0");
    EXPECT_EQ(FormatUtcOffset(0), "+0000");
    try
    {
        FormatUtcOffset(-1);
        ADD_FAILURE() << "a time before the epoch gave an offset";
    }
    catch (const std::exception& error)
    {
        EXPECT_STREQ(error.what(), "bad numeric conversion: positive overflow");
    }
}

TEST(DaemonDocumentsTest, EnumerationTexts)
{
    const std::vector<std::pair<std::uint16_t, std::string>> formats = {
        {3, "1.0"}, {4, "2.0"},  {5, ""},     {6, "2.2"}, {7, "3.0"}, {8, "3.3"},
        {9, "3.5"}, {10, "3.6"}, {11, "3.7"}, {12, ""},   {0, ""},
    };
    for (const auto& [version, name] : formats)
    {
        EXPECT_EQ(FilespaceFormatName(version), name) << version;
    }
    const std::vector<std::pair<std::uint8_t, std::string>> latencies = {
        {0, "low"},     {1, "medium"},  {2, "high"},      {3, "critical"},
        {4, "unknown"}, {7, "unknown"}, {255, "unknown"},
    };
    for (const auto& [level, name] : latencies)
    {
        EXPECT_EQ(LatencyLevelName(level), name) << int(level);
    }
    EXPECT_EQ(FileSystemStateName(FileSystemState::Connected), "connected");
    EXPECT_EQ(FileSystemStateName(FileSystemState::NotConnected), "not connected");
    EXPECT_EQ(FileSystemStateName(FileSystemState::Deactivated), "deactivated");
    EXPECT_THROW(FileSystemStateName(static_cast<FileSystemState>(3)), AssertionFailedException);
}

TEST(DaemonDocumentsTest, OnlyALinkedStatusCarriesTheFilespace)
{
    struct StatusCase
    {
        LinkStatus link;
        std::string state;
        std::string details;
    };
    const std::vector<StatusCase> cases = {
        {{LinkState::Unlinked, LinkErrorCode::None, ""}, "Unlinked", ""},
        {{LinkState::Linking, LinkErrorCode::None, "Setting up the link procedure..."},
         "Linking",
         "0:Setting up the link procedure..."},
        {{LinkState::Unlinked, LinkErrorCode::CacheDirMissing, "no cache directory"},
         "Unlinked",
         "6:no cache directory"},
        {{static_cast<LinkState>(9), LinkErrorCode::None, ""}, "<unknown>", ""},
    };
    for (const StatusCase& row : cases)
    {
        // Details a daemon never fills outside Linked stay out of the document all the same.
        DaemonStatus status = LinkedStatus();
        status.link = row.link;
        const auto document = Reread(MakeStatusDocument(status));
        EXPECT_EQ(Keys(document), std::set<std::string>{"clientState"}) << row.state;
        const auto clientState = document->getObject("clientState");
        EXPECT_EQ(clientState->getValue<std::string>("state"), row.state);
        EXPECT_EQ(clientState->getValue<std::string>("details"), row.details);
    }
}

TEST(DaemonDocumentsTest, LinkedStatusDocument)
{
    const auto document = Reread(MakeStatusDocument(LinkedStatus()));
    EXPECT_EQ(Keys(document),
              (std::set<std::string>{"clientState", "fileSystem", "objectStoreState",
                                     "serviceState", "getLatency", "putLatency", "fileSystemMode",
                                     "rootPath", "clientPath", "mountPoint", "mountPointAlias",
                                     "rootPoint", "server", "user", "identityProvider", "isAdmin",
                                     "daemonMode", "syncStatus", "passwordChangeRequired"}));
    EXPECT_EQ(document->getObject("clientState")->getValue<std::string>("state"), "Linked");
    EXPECT_EQ(document->getValue<std::string>("objectStoreState"), "not connected");
    EXPECT_EQ(document->getValue<std::string>("serviceState"), "deactivated");
    EXPECT_EQ(document->getValue<std::string>("getLatency"), "unknown");
    EXPECT_EQ(document->getValue<std::string>("putLatency"), "high");
    EXPECT_EQ(document->getValue<int>("syncStatus"), 87);
    EXPECT_FALSE(document->getValue<bool>("isAdmin"));
    const auto known = document->getObject("server")->getObject("knownVersion");
    EXPECT_EQ(known->getValue<int>("major"), 3);
    EXPECT_EQ(known->getValue<int>("minor"), 9);
    EXPECT_EQ(known->getValue<int>("build"), 1234);

    const auto fileSystem = document->getObject("fileSystem");
    EXPECT_EQ(Keys(fileSystem).size(), 19u);
    EXPECT_EQ(fileSystem->getValue<std::string>("encryptionMode"), "full encryption");
    EXPECT_EQ(fileSystem->getValue<std::string>("compressionEnabled"), "yes");
    EXPECT_EQ(fileSystem->getValue<std::string>("virtualAddressing"), "on");
    EXPECT_EQ(fileSystem->getValue<std::string>("locationConstraint"), "off");
    EXPECT_EQ(fileSystem->getValue<std::uint64_t>("fileSizeLimit"), 1ull << 40);
    EXPECT_EQ(fileSystem->getValue<int>("filespaceVersion"), 12);
    EXPECT_EQ(fileSystem->getValue<std::string>("filespaceFormat"), "");
    EXPECT_EQ(fileSystem->getValue<std::string>("workspaceId"), "ws-1");

    // The snapshot id belongs to the single-snapshot mode alone; an unknown mode is empty.
    struct ModeCase
    {
        FileSystemMode mode;
        std::string text;
    };
    for (const ModeCase& row : std::vector<ModeCase>{
             {FileSystemMode::SingleSnapshot, R"({"mode":"singleSnapshot","snapshotId":42})"},
             {FileSystemMode::Live, R"({"mode":"live"})"},
             {FileSystemMode::AllSnapshots, R"({"mode":"allSnapshots"})"},
             {static_cast<FileSystemMode>(3), "{}"}})
    {
        DaemonStatus status = LinkedStatus();
        status.mode.mode = row.mode;
        std::ostringstream mode;
        Reread(MakeStatusDocument(status))->getObject("fileSystemMode")->stringify(mode);
        EXPECT_EQ(mode.str(), row.text);
    }

    DaemonStatus broken = LinkedStatus();
    broken.objectStoreState = static_cast<FileSystemState>(3);
    EXPECT_THROW(MakeStatusDocument(broken), AssertionFailedException);
}

TEST(DaemonDocumentsTest, SizeDocumentNamesTheLimitsInLowerCamelCase)
{
    FsSize size;
    size.data = 10;
    size.entries = 3;
    size.storage = 12;
    FsLimits limits;
    limits.maxFsSize = 1;
    limits.maxFsEntries = 2;
    limits.maxStorageSize = 3;
    limits.maxExternalFilesSize = 4;
    limits.maxExternalFilesCount = 5;
    const auto document = Reread(MakeSizeDocument(size, limits));
    const std::vector<std::pair<std::string, int>> expected = {{"data", 10},
                                                               {"entries", 3},
                                                               {"storage", 12},
                                                               {"maxFsSize", 1},
                                                               {"maxFsEntries", 2},
                                                               {"maxStorageSize", 3},
                                                               {"maxExternalFilesSize", 4},
                                                               {"maxExternalFilesCount", 5}};
    EXPECT_EQ(Keys(document).size(), expected.size());
    for (const auto& [key, value] : expected)
    {
        EXPECT_EQ(document->getValue<int>(key), value) << key;
    }
}

TEST(DaemonDocumentsTest, RegistrationDocumentLayout)
{
    RegistrationInfo registration;
    registration.nodeInfo.nodeUuid =
        boost::uuids::string_generator()("5D1E0A52-7C3B-4F0E-9A57-2F4B8F7C1D10");
    registration.nodeInfo.nodeIndex = 7;
    registration.nodeInfo.hostName = "hub-1";
    registration.nodeInfo.dataEndpoints = {"10.0.0.1:443", "10.0.0.2:443"};
    registration.filespaceInfo.ssoProvider = "okta";
    registration.filespaceInfo.ssoParams = {{"OpenIdConnectUrl", "https://idp"},
                                            {"AppId", "app"},
                                            {"Workflow", "pkce"},
                                            {"Unlisted", "dropped"}};

    const std::string text = Text(MakeRegistrationDocument(registration));
    EXPECT_EQ(text, R"({
    "filespaceInfo": {
        "ssoAppId": "app",
        "ssoOpenIdUrl": "https://idp",
        "ssoProvider": "okta",
        "ssoWorkflow": "pkce"
    },
    "nodeInfo": {
        "dataEndpoints": [ "10.0.0.1:443", "10.0.0.2:443" ],
        "hostName": "hub-1",
        "nodeIndex": 7,
        "nodeUuid": "5d1e0a52-7c3b-4f0e-9a57-2f4b8f7c1d10",
        "restEndpoints": [  ]
    }
})");

    // Without single sign-on the filespace part is the provider alone.
    RegistrationInfo plain;
    const auto filespaceInfo = Reread(MakeRegistrationDocument(plain))->getObject("filespaceInfo");
    EXPECT_EQ(Keys(filespaceInfo), std::set<std::string>{"ssoProvider"});
}

TEST(DaemonDocumentsTest, TextsAreEscaped)
{
    SystemInfo info;
    info.currentDir = "/tmp/a \"quoted\"\\dir";
    const auto process = Reread(MakeInfoDocument(info))->getObject("process");
    EXPECT_EQ(process->getValue<std::string>("currentDir"), info.currentDir);
}

} // namespace
} // namespace DaemonDocumentsTestsLocal
