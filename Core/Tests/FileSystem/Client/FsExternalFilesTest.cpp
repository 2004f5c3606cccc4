// The file-system actor's external files on the chain client over s3rver, whose object store
// routes URL reads to the HTTP store: HTTP link files served by the fault server, single-object
// files linked to objects boto3 put into a data-store bucket.

#include "Actors/ExternalQuery.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/Client/ClientConfigManagerBase.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/Setting.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "DevSupport/DebugPointControl.h"
#include "DevSupport/DebugPointManager.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesCreator.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesExceptions.h"
#include "FileSystem/Client/FileSystemActor.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "KeyStore/Common/KeyRangeQuery.h"
#include "MetaStore/Common/BlockingTupleKeyStore.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Support/FileSystem/ChainClientTest.h"
#include "Support/FileSystem/ChainExternalFiles.h"
#include "Support/FileSystem/ChainFileSystemClient.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/FaultServer.h"
#include "Support/ObjectStore/Peers/RangedWebContent.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace FsExternalFilesTestLocal {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using path = boost::filesystem::path;

// The fixture gives each test a running client over a fresh filespace bucket, a second bucket that
// can be registered as a data store, and a web server that answers from `content`. Tests make
// external files through blocking calls to the file-system actor and read them back through the
// client's file system. The user starts as a plain member, so a test that links files calls
// BecomeAdministrator first, and RegisterDataStore depends on the key which that call makes.
class FsExternalFilesTest : public ChainClientTest
{
protected:
    // The S3 server is shared between tests, so the bucket names are fresh for each one and no
    // test meets another's objects.
    FsExternalFilesTest()
        : s3(S3rverPeer::Shared())
        , boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey)
        , filespaceBucket(S3rverPeer::FreshBucketName(TestName()))
        , dataBucket(S3rverPeer::FreshBucketName(TestName() + "-data"))
        , web([this](const FaultRequest& request) { return content.Answer(request); })
    {
        boto.CreateBucket(filespaceBucket);
        boto.CreateBucket(dataBucket);
        ChainFileSystemClientParams params = ClientParams("node");
        params.bucketName = filespaceBucket;
        params.filespaceParams = S3FilespaceParams(s3.Endpoint(), S3rverPeer::accessKeyId,
                                                   S3rverPeer::secretKey, filespaceBucket);
        // The filespace's first start makes its common configuration key, as linking does; the
        // key is loaded from the next start on.
        ChainFileSystemClient& first = StartClient(params);
        // The call is awaited because the key has to be in place before this client stops; the
        // second start is the one that loads it.
        ExternalQuery<>::AwaitCall(0, first.GetActorRefs().configManager,
                                   &ClientConfigManagerBase::InitializeCommonConfigKey);
        first.Stop();
        // The first start took the parameters as an lvalue, so they are still intact here and name
        // the same bucket, where the second client finds the key. They are moved only now that
        // nothing else needs them.
        client = &StartClient(std::move(params));
        // The reference has to come from the second client, since the first one's actors belong to
        // a client that has stopped.
        fileSystem = client->GetActorRefs().fileSystem;
        // The setting is the hub's to set: the file system and the HTTP stores are told of it as
        // the configuration manager tells them of the hub's change.
        ChainExternalFiles::SetEnabled(system, *client, 1);
    }

    // The in-memory filespace's root user is in no group: the test makes it an administrator,
    // or takes that back, by giving the actor a creator with an admin group key of the test's
    // own, or with none.
    void BecomeAdministrator() { InstallCreator(true); }
    void BecomeMember() { InstallCreator(false); }

    // The key is made on the first switch to administrator and kept from then on. Going back to
    // member installs a creator without a key but leaves `adminKey` set, so a later switch to
    // administrator uses the same key again.
    void InstallCreator(bool admin)
    {
        if (admin && !adminKey)
        {
            adminKey = std::make_shared<RSACryptoHelper>(FilespaceVersion::V10);
        }
        ChainExternalFiles::InstallCreator(*client, admin ? adminKey : nullptr);
    }

    // The file system's view of the setting alone.
    void SetEnabled(std::uint32_t value)
    {
        // Waits until the actor has handled the new value, so the test's next call is already
        // judged by it.
        ExternalQuery<>::AwaitCall(
            0, fileSystem, &Config::Configurable::Reconfigure,
            Config::SettingList{Config::Setting("FileSystem.ExternalFilesEnabled", value)});
    }

    // Registers the data-store bucket as an administrator does; the key-id record is the hub's.
    void RegisterDataStore(const std::string& name)
    {
        // Guards the dereference of `adminKey` below. It tells only whether a key was ever made,
        // not whether the user is an administrator at the moment, and on failure it leaves this
        // helper, not the calling test.
        ASSERT_TRUE(adminKey) << "BecomeAdministrator first";
        S3DataStore store;
        store.accessKeyId = S3rverPeer::accessKeyId;
        store.bucketName = dataBucket;
        store.region = "us-east-1";
        store.endpoint = s3.Endpoint();
        ChainExternalFiles::RegisterDataStore(*client, *adminKey, name, store,
                                              S3rverPeer::secretKey);
    }

    // Every value of the filespace's metadata, each as its bytes.
    std::vector<std::string> MetadataValues() const
    {
        BlockingTupleKeyStore keys(client->GetMetadataStore(), 0);
        std::vector<std::string> values;
        for (const auto iterator = keys.GetIterator(KeyRangeQuery::FromRange(TupleRange()));
             iterator->IsValid(); iterator->MoveNext())
        {
            const ConstTuple value = iterator->GetValue();
            // The length is passed explicitly because values are binary: a string made from the
            // pointer alone would end at the first zero byte, and a search for leaked text would
            // miss what follows it.
            values.emplace_back(value.GetData(), value.GetSize());
        }
        return values;
    }

    // Without a size the actor has to ask the URL for it, so the URL must be served; with one the
    // file is made with that size unchecked. A refusal in the actor is thrown here, in the test's
    // thread.
    FileHandle CreateHttpFile(const std::string& name, const std::string& url,
                              std::optional<std::uint64_t> size = std::nullopt)
    {
        return ExternalQuery<>::AwaitCall(0, fileSystem, &ExternalFiles::CreateHttpFile, path(name),
                                          url, size);
    }

    // The new size, whether given or asked from the URL, must equal the file's present size, or
    // the call throws and the old URL stays.
    void UpdateHttpFileUrl(const std::string& name, const std::string& url,
                           std::optional<std::uint64_t> size = std::nullopt)
    {
        ExternalQuery<>::AwaitCall(0, fileSystem, &ExternalFiles::UpdateHttpFileUrl, path(name),
                                   url, size);
    }

    // The whole file through the facade, as a reader opens it.
    std::string ReadAll(const std::string& name)
    {
        FileSystem& fs = *client->GetFileSystem();
        const FileHandle handle =
            fs.Open(path(name), DesiredAccess::Read, FileSystem::LockingOptions(), false);
        // A single read at offset 0 fills at most 4096 bytes, so test contents must stay below
        // that to be seen whole. The resize then cuts the buffer to the count read, such as 8
        // bytes for "a,b\n1,2\n".
        std::string data(4096, '\0');
        BasicMutableBuffer buffer(data.data(), data.size());
        data.resize(fs.Read(FileContext(handle), &buffer, 0));
        fs.Close(handle);
        return data;
    }

    // `urlPath` brings its own leading slash, as in "/v1/a".
    std::string Url(const std::string& urlPath) const { return web.Url() + urlPath; }

    S3rverPeer& s3;
    Boto3 boto;
    std::string filespaceBucket;
    std::string dataBucket;
    // Declared before `web`, whose handler reads it: it is built before the server and destroyed
    // after it.
    RangedWebContent content;
    FaultServer web;
    ChainFileSystemClient* client = nullptr;
    ActorRef fileSystem;
    // Null until the first BecomeAdministrator.
    std::shared_ptr<RSACryptoHelper> adminKey;
};

TEST_F(FsExternalFilesTest, HttpLinkFileReadsTheUrlWhichItsPointerHoldsOnlyEncrypted)
{
    BecomeAdministrator();
    content.Set("/v1/report.csv", "a,b\n1,2\n");
    // The token is a marker that occurs nowhere else, so finding it in a stored value or a log
    // record can only mean that the URL got there in plain text.
    const std::string url = Url("/v1/report.csv?token=link-token-0xfeed");
    const FileHandle handle = CreateHttpFile("report.csv", url);
    EXPECT_EQ(handle.type, FsEntry::Type::File);
    EXPECT_EQ(ReadAll("report.csv"), "a,b\n1,2\n");
    // The scan comes after the read, so it also covers whatever opening and reading the file may
    // have stored.
    for (const std::string& value : MetadataValues())
    {
        EXPECT_THAT(value, Not(HasSubstr("link-token-0xfeed")));
        EXPECT_THAT(value, Not(HasSubstr("/v1/report.csv")));
    }
    // Logs are searched for the token alone; the URL's path is not ruled out there.
    for (const LogCapture::Record& record : log.GetRecords())
    {
        EXPECT_THAT(record.text, Not(HasSubstr("link-token-0xfeed"))) << record.source;
    }
    // Read-only for everyone.
    EXPECT_THROW(client->GetFileSystem()->Open(path("report.csv"), DesiredAccess::Write,
                                               FileSystem::LockingOptions(), false),
                 FileReadOnlyException);
}

TEST_F(FsExternalFilesTest, UrlChangeNeedsTheSameSizeAndKeepsTheOldUrlOtherwise)
{
    BecomeAdministrator();
    content.Set("/v1/a", "0123456789");
    content.Set("/v2/a", "ABCDEFGHIJ");
    content.Set("/v3/a", "short");
    CreateHttpFile("a", Url("/v1/a"));

    // Both contents are 10 bytes long, so the change is accepted, and the read shows the second
    // URL's bytes.
    UpdateHttpFileUrl("a", Url("/v2/a"));
    EXPECT_EQ(ReadAll("a"), "ABCDEFGHIJ");

    // No size is given, so the 5 bytes of "short" are found by asking the URL and compared with
    // the file's 10.
    EXPECT_EQ(ThrownMessage<HttpLinkFileSizeMismatchException>(
                  [&] { UpdateHttpFileUrl("a", Url("/v3/a")); }),
              "The new URL content size (5 bytes) does not match the file size (10 bytes). The "
              "URL must point to the same content.");
    // "/v1/a" really serves 10 bytes, yet the call is refused: a given size is what gets compared,
    // not the served one.
    EXPECT_EQ(ThrownMessage<HttpLinkFileSizeMismatchException>(
                  [&] { UpdateHttpFileUrl("a", Url("/v1/a"), 11); }),
              "The new URL content size (11 bytes) does not match the file size (10 bytes). The "
              "URL must point to the same content.");
    // The earlier read may have left the content cached, and a cached answer would hide a URL
    // replaced by a refused update. With the caches bypassed, the read has to use the URL the file
    // holds now.
    client->BypassCaches();
    EXPECT_EQ(ReadAll("a"), "ABCDEFGHIJ");
}

TEST_F(FsExternalFilesTest, RefusalsComeBeforeAnythingIsMade)
{
    BecomeAdministrator();
    struct Case
    {
        const char* name;
        std::uint32_t setting;
        std::string url;
        std::optional<std::uint64_t> size;
        std::string message;
    };
    // The second case breaks two rules and gets the feature message, which shows that the switch
    // is asked before the scheme. The "ftp" case has a size, so a given size does not get round
    // the scheme check. "not served" has none, so the URL must be asked, and that fails.
    const std::vector<Case> cases = {
        {"feature off", 0, Url("/x"), 1, "External files feature is not enabled"},
        {"feature off, bad scheme", 0, "ftp://x", 1, "External files feature is not enabled"},
        {"ftp", 1, "ftp://127.0.0.1/x", 1, "The URL must use the http:// or https:// scheme"},
        {"no scheme", 1, "127.0.0.1/x", std::nullopt,
         "The URL must use the http:// or https:// scheme"},
        {"not served", 1, Url("/none"), std::nullopt,
         "The HTTP link URL is invalid or could not be accessed. Please provide a valid URL."},
    };
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        SetEnabled(item.setting);
        // The refusals may differ in exception type, so the common base is caught and the message
        // tells them apart.
        EXPECT_EQ(
            ThrownMessage<std::runtime_error>([&] { CreateHttpFile("x", item.url, item.size); }),
            item.message);
        // Every case uses the name "x", so a file left by one would also disturb the next.
        EXPECT_FALSE(client->GetFileSystem()->FileExists("x"));
    }
    // A size given spares the request to the URL.
    SetEnabled(1);
    // Counted here rather than compared with zero, because the cases above may already have
    // reached the server.
    const std::size_t requests = web.Requests().size();
    // Nothing is served at this path, so a request for the size would have made the creation fail.
    CreateHttpFile("given", Url("/elsewhere"), 3);
    EXPECT_EQ(web.Requests().size(), requests);
    EXPECT_EQ(client->GetFileSystem()->GetEntry("given", 0).size, 3u);
}

TEST_F(FsExternalFilesTest, SingleObjectFileReadsTheObjectAndDescribesIt)
{
    BecomeAdministrator();
    // The space in the object's key makes the test cover keys that need escaping in a URL.
    boto.PutObject(dataBucket, "raw/data 1.bin", "object bytes");
    RegisterDataStore("lake");
    const auto create = [&](const std::string& name,
                            const std::optional<SingleObjectFileMetadata>& metadata) {
        return ExternalQuery<>::AwaitCall(0, fileSystem, &ExternalFiles::CreateSingleObjectFile,
                                          path(name), std::string("lake"),
                                          std::string("raw/data 1.bin"), metadata);
    };
    // With no metadata passed, the file's size has to come from the object itself; the full read
    // below shows that it did.
    create("asked", std::nullopt);
    EXPECT_EQ(ReadAll("asked"), "object bytes");

    const ExternalFileInfo info = ExternalQuery<>::AwaitCall(
        0, fileSystem, &ExternalFiles::GetExternalFileInfo, path("asked"));
    EXPECT_EQ(info.objectId, "raw/data 1.bin");
    EXPECT_EQ(info.dataStoreName, std::optional<std::string>("lake"));
    EXPECT_THAT(info.url, HasSubstr(dataBucket));
    // A signed URL admits whoever holds it, so its signature must not be stored, and the object's
    // key may be stored only in unreadable form.
    for (const std::string& value : MetadataValues())
    {
        EXPECT_THAT(value, Not(HasSubstr("X-Amz-Signature")));
        EXPECT_THAT(value, Not(HasSubstr("raw/data 1.bin")));
    }

    for (const LogCapture::Record& record : log.GetRecords())
    {
        EXPECT_THAT(record.text, Not(HasSubstr("X-Amz-Signature"))) << record.source;
    }
    EXPECT_EQ(ThrownMessage<DataStoreNotFoundException>([&] {
                  ExternalQuery<>::AwaitCall(0, fileSystem, &ExternalFiles::CreateSingleObjectFile,
                                             path("none"), std::string("pond"),
                                             std::string("raw/data 1.bin"),
                                             std::optional<SingleObjectFileMetadata>());
              }),
              "Data store with name pond does not exist");
    // The size 12 equals the length of "object bytes", so the refusal is due to the kind of file
    // and not to a size mismatch.
    EXPECT_EQ(
        ThrownMessage<FileSystemException>([&] { UpdateHttpFileUrl("asked", Url("/a"), 12); }),
        "File is not an HTTP link file");
    // The converse: a link file has no object to describe, so the query for one is refused.
    content.Set("/a", "0123");
    CreateHttpFile("link", Url("/a"));
    EXPECT_EQ(ThrownMessage<FileSystemException>([&] {
                  ExternalQuery<>::AwaitCall(0, fileSystem, &ExternalFiles::GetExternalFileInfo,
                                             path("link"));
              }),
              "File is not a single-object external file");
}

TEST_F(FsExternalFilesTest, FailureBeforeTheMetadataLeavesNothingBehind)
{
    BecomeAdministrator();
    boto.PutObject(dataBucket, "raw/x", "xyz");
    RegisterDataStore("lake");
    content.Set("/a", "0123");
    DebugPointManager::Enable();
    const auto control = DebugPointManager::Instance().GetControl();
    // Counts the index records of single-object files, which a check by file name alone would not
    // reveal if one were left without its file.
    const auto indexRecords = [&] {
        BlockingTupleKeyStore keys(client->GetMetadataStore(), 0);
        std::size_t count = 0;
        const auto range = ExternalFilesKvHelper::SingleObjectFiles::MakeRange();
        for (const auto iterator = keys.GetIterator(KeyRangeQuery::FromRange(range));
             iterator->IsValid(); iterator->MoveNext())
        {
            ++count;
        }
        return count;
    };
    // Both kinds of creation use the name "made", so the loop can check and clean up after either
    // in the same way.
    const std::vector<std::function<void()>> creations = {
        [&] { CreateHttpFile("made", Url("/a")); },
        [&] {
            ExternalQuery<>::AwaitCall(0, fileSystem, &ExternalFiles::CreateSingleObjectFile,
                                       path("made"), std::string("lake"), std::string("raw/x"),
                                       std::optional<SingleObjectFileMetadata>());
        },
    };
    for (const auto& create : creations)
    {
        control->Arm("ExternalFiles.BeforeMetadata", "RaiseInvalidArgumentException", 1, 1);
        EXPECT_THROW(create(), InvalidArgumentException);
        // Disarmed before the retry below, which has to pass the same point and succeed.
        control->Disarm("ExternalFiles.BeforeMetadata");
        EXPECT_FALSE(client->GetFileSystem()->FileExists("made"));
        EXPECT_EQ(indexRecords(), 0u);
        // The name is free again.
        create();
        EXPECT_TRUE(client->GetFileSystem()->FileExists("made"));
        // Frees the name for the next kind of creation, which expects to find no such file.
        client->GetFileSystem()->Delete("made");
    }
}

TEST_F(FsExternalFilesTest, EntryQueries)
{
    BecomeAdministrator();
    content.Set("/a", "0123");
    CreateHttpFile("link", Url("/a"));
    // Create returns an open handle; only the entry is wanted, so it is closed at once.
    client->GetFileSystem()->Close(
        client->GetFileSystem()->Create("plain", FileSystem::LockingOptions()));
    const auto extended = [&](auto method, auto... args) {
        return ExternalQuery<>::AwaitCall(0, fileSystem, method, args...);
    };

    // A path that does not exist gets the answer No rather than an exception.
    EXPECT_EQ(extended(&FileSystemExtended::GetRemoteUploadState, path("missing/file")),
              FsEntryState::RemoteData::No);
    // The test makes no snapshot, yet the answers are the same for 0, 7 and the largest value:
    // they depend on the entry, not on the snapshot number.
    for (const std::uint32_t snapshot : {0u, 7u, 0xFFFFFFFFu})
    {
        EXPECT_TRUE(extended(&FileSystemExtended::IsExternalFile, path("link"), snapshot));
        EXPECT_FALSE(extended(&FileSystemExtended::IsExternalFile, path("plain"), snapshot));
    }
    EXPECT_THAT(extended(&FileSystemExtended::GetDirectLink, path("plain"), 1),
                StartsWith("https://app.zelto.io/l/1/"));
    // Version 1 is accepted just above; 2 is the nearest version that is refused.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { extended(&FileSystemExtended::GetDirectLink, path("plain"), 2); }),
              "Requested Unsupported direct link version: 2");
    // Both entries exist, so the empty result does not come from unknown paths.
    EXPECT_TRUE(extended(&FileSystemExtended::GetEntriesState,
                         std::vector<path>{path("link"), path("plain")})
                    .empty());
}

TEST_F(FsExternalFilesTest, MemberCannotLinkEvenWithAGivenSize)
{
    content.Set("/a", "0123");
    const std::string refused = "Admin access required. The logged in user must be a filespace "
                                "admin to manage external files.";
    // The feature switch is asked before the admin check.
    SetEnabled(0);
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] { CreateHttpFile("a", Url("/a"), 4); }),
              "External files feature is not enabled");
    SetEnabled(1);
    // With the size given no request is needed, so the refusal has to come from the admin check
    // itself.
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] { CreateHttpFile("a", Url("/a"), 4); }),
              refused);
    EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] { CreateHttpFile("a", Url("/a")); }),
              refused);
    EXPECT_FALSE(client->GetFileSystem()->FileExists("a"));
    // Checked before the administrator's creation below, which does ask the URL for a size. An
    // empty list here means that a member's call was refused before the server was contacted, even
    // when the size was missing.
    EXPECT_TRUE(web.Requests().empty());

    BecomeAdministrator();
    CreateHttpFile("a", Url("/a"));
    content.Set("/b", "abcd");
    // Nor repoint a link file at other content of the same length.
    BecomeMember();
    // The given size 4 matches the file's, so only the missing admin key can be the cause of the
    // refusal.
    EXPECT_EQ(
        ThrownMessage<WrongCredentialsException>([&] { UpdateHttpFileUrl("a", Url("/b"), 4); }),
        refused);
    // The file still reads from the first URL, and reading it needs no admin key.
    EXPECT_EQ(ReadAll("a"), "0123");
}

} // namespace FsExternalFilesTestLocal
