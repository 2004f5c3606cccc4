// The rules of the Connect object that need no linked filespace: endpoints, dictionary records,
// page tokens, telemetry records, the encrypted secrets, the lock and count loops, and the HEAD
// that tests new credentials against s3rver.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/LogCapture.h"
#include "Common/PocoUtils/ConfiguredCaFile.h"
#include "Common/ScopedFilespaceVersion.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/Interfaces/ExternalFiles.h"
#include "FileSystem/Client/Interfaces/FileSystemExtended.h"
#include "Support/Crypto/ThrowAwayRsaPairs.h"
#include "Support/FileSystem/FileSystemNotServed.h"
#include "Support/ObjectStore/Peers/Boto3.h"
#include "Support/ObjectStore/Peers/S3rverPeer.h"
#include "Support/Peers/TestCertificates.h"
#include "Zelto/Python/zeltorane/ConnectRecords.h"
#include "Zelto/Python/zeltorane/DataStoreSecrets.h"
#include "Zelto/Python/zeltorane/PythonConnectWrapper.h"
#include "Zelto/Python/zeltorane/PythonDataStoresManager.h"

#include <Poco/AutoPtr.h>
#include <Poco/Util/MapConfiguration.h>
#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace PythonConnectWrapperTestsLocal {

// The plain message of a failure, without the throw site's report.
template <typename Call>
std::string FailureOf(const Call& call)
{
    // An exception that fits both handlers takes the first, so a wrapped failure yields GetWhat's
    // text and not what()'s. Anything that fits neither handler passes through to the test.
    try
    {
        call();
    }
    catch (const ExceptionWrapperBase& error)
    {
        return error.GetWhat();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    // A marker instead of an empty string keeps "nothing was thrown" apart from a failure with an
    // empty message; the lock test expects this very text for its successful cases.
    return "<no failure>";
}

// Kept in lower case with hyphens, because the tests compare it as text with formatted ids and
// tokens as well as parsing it.
const std::string keyIdText = "0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b";

DataStoreKeyId KeyId()
{
    return boost::uuids::string_generator()(keyIdText);
}

} // namespace PythonConnectWrapperTestsLocal

using namespace PythonConnectWrapperTestsLocal;

TEST(ConnectRecordsTest, EndpointsAreStoredAfterTheirSchemeOrRefused)
{
    struct Case
    {
        std::string endpoint;
        std::string stored;
        bool useHttps;
        // Empty means that the endpoint is accepted; otherwise it is the whole expected message,
        // and `stored` and `useHttps` of that row are not looked at.
        std::string refusal;
    };
    // An empty endpoint is accepted and reports HTTPS. The refusals differ by what is lacking: no
    // "://" at all, nothing after the scheme, or a scheme other than the two, which includes the
    // empty one of "://host".
    const std::vector<Case> cases = {
        {"", "", true, ""},
        {"https://s3.example.com", "s3.example.com", true, ""},
        {"http://127.0.0.1:4568", "127.0.0.1:4568", false, ""},
        // The scheme in any case; the rest kept as written, port and path included.
        {"HTTP://Store.Example:9000/Base/Path", "Store.Example:9000/Base/Path", false, ""},
        {"HttpS://A", "A", true, ""},
        {"127.0.0.1:4568", "", true,
         "Endpoint must include scheme (http:// or https://): 127.0.0.1:4568"},
        {"http://", "", true, "Endpoint must include a host after the scheme: http://"},
        {"ftp://files.example", "", true,
         "Endpoint must use http:// or https:// scheme: ftp://files.example"},
        {"://host", "", true, "Endpoint must use http:// or https:// scheme: ://host"},
    };
    for (const Case& c : cases)
    {
        if (c.refusal.empty())
        {
            const StoredEndpoint stored = ParseDataStoreEndpoint(c.endpoint);
            EXPECT_EQ(stored.endpoint, c.stored) << c.endpoint;
            EXPECT_EQ(stored.useHttps, c.useHttps) << c.endpoint;
        }
        else
        {
            EXPECT_THROW(ParseDataStoreEndpoint(c.endpoint), InvalidArgumentException)
                << c.endpoint;
            // The call runs a second time because EXPECT_THROW checks the exception's type but
            // gives no access to its message.
            EXPECT_EQ(FailureOf([&] { ParseDataStoreEndpoint(c.endpoint); }), c.refusal);
        }
    }
}

TEST(ConnectRecordsTest, InfoResultShowsTheEndpointBehindItsSchemeAndNoSecret)
{
    S3DataStore s3;
    s3.accessKeyId = "AKIA";
    // Both secrets are filled so that the empty secretKey of the result shows they are left out,
    // not that there was nothing to copy.
    s3.hubSecretKey = MakeAdaptiveTuple(std::string("encrypted"));
    s3.adminSecretKey = MakeAdaptiveTuple(std::string("encrypted"));
    s3.bucketName = "bucket";
    s3.region = "eu-west-1";
    s3.endpoint = "Store.Example:9000/Base";
    s3.urlExpirationMinutes = 4320;
    s3.useHttps = 0;
    s3.useVirtualAddressing = true;
    DataStoreInfo info{"company", KeyId(), DataStoreRekeyState::InProgress, DataStore(s3)};

    const DataStoreInfoResult result = ToInfoResult(info);
    EXPECT_EQ(result.name, "company");
    EXPECT_EQ(result.accessKey, "AKIA");
    EXPECT_TRUE(result.secretKey.empty());
    EXPECT_EQ(result.bucketName, "bucket");
    EXPECT_EQ(result.region, "eu-west-1");
    EXPECT_EQ(result.endpoint, "http://Store.Example:9000/Base");
    EXPECT_EQ(result.urlExpirationMinutes, 4320u);
    EXPECT_TRUE(result.useVirtualAddressing);
    EXPECT_EQ(result.kind, "S3DataStore");
    EXPECT_EQ(result.keyId, keyIdText);
    EXPECT_EQ(result.rekeyState, "in_progress");

    std::get<S3DataStore>(info.dataStore).endpoint.clear();
    std::get<S3DataStore>(info.dataStore).useHttps = 1;
    info.rekeyState = DataStoreRekeyState::None;
    EXPECT_EQ(ToInfoResult(info).endpoint, "");
    EXPECT_EQ(ToInfoResult(info).rekeyState, "no_rekey");

    // A value outside the enumerators used above must raise an error that gives its number instead
    // of being shown under some state's name.
    info.rekeyState = static_cast<DataStoreRekeyState>(7);
    EXPECT_THROW(ToInfoResult(info), DataStoresException);
    EXPECT_EQ(FailureOf([&] { ToInfoResult(info); }), "Unknown DataStoreRekeyState: 7");
}

TEST(ConnectRecordsTest, CursorTokensRoundTripAndBadOnesAreRefused)
{
    // The empty token and the absent cursor stand for each other in both directions, which is how
    // a listing starts from the beginning.
    EXPECT_FALSE(ParseCursorToken("").has_value());
    EXPECT_EQ(FormatCursorToken(std::nullopt), "");

    // With nothing after the separator the cursor has a key id but no file. The separator has to
    // survive formatting, since the key id alone is refused further down.
    const std::optional<CursorState> bare = ParseCursorToken(keyIdText + "|");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->keyId, KeyId());
    EXPECT_FALSE(bare->file.has_value());
    EXPECT_EQ(FormatCursorToken(bare), keyIdText + "|");

    // The part after the separator is node, colon, counter: "7:123456789012" becomes node 7 and a
    // counter that is too large for 32 bits, so a narrower parse would be noticed.
    const std::optional<CursorState> full = ParseCursorToken(keyIdText + "|7:123456789012");
    ASSERT_TRUE(full.has_value());
    ASSERT_TRUE(full->file.has_value());
    EXPECT_EQ(*full->file, FileId(NodeId(7), 123456789012u));
    EXPECT_EQ(FormatCursorToken(full), keyIdText + "|7:123456789012");

    struct Refused
    {
        std::string token;
        std::string message;
    };
    // One token for each stage of parsing: no separator, a key part that is no UUID although its
    // file part is well formed, and a good key part followed by a file part without a colon.
    for (const Refused& refused : std::vector<Refused>{
             {keyIdText, "Invalid cursor token"},
             {"not-a-uuid|1:2", "invalid uuid string"},
             {keyIdText + "|nocolon", "Invalid FileId: nocolon"},
         })
    {
        EXPECT_EQ(FailureOf([&] { ParseCursorToken(refused.token); }), refused.message)
            << refused.token;
    }
    EXPECT_THROW(ParseCursorToken(keyIdText + "|nocolon"), InvalidArgumentException);
}

TEST(ConnectRecordsTest, TelemetryRecordIsKeyedByKindNodeAndEvent)
{
    const Tuple key = TelemetryKey(NodeId(42), "AddDataStore");
    // Compare gives 0 for equal tuples, so this pins the values and their order: 13, then the node
    // 42, then the event name.
    EXPECT_EQ(
        key.Compare(MakeTuple(std::uint8_t{13}, std::uint32_t{42}, std::string("AddDataStore"))),
        0);
    // The element types are checked on their own, so that the widths of the first two elements are
    // pinned whatever Compare makes of integers of different width.
    ASSERT_EQ(key.Count(), 3u);
    EXPECT_EQ(key.Get(0).GetType(), TupleElementType::UInt8);
    EXPECT_EQ(key.Get(1).GetType(), TupleElementType::UInt32);

    const Tuple value = TelemetryValue("service-account", "2026-12-21T00:35:06Z",
                                       MakeAdaptiveTuple(std::string("company"), 10080u));
    // The details tuple is joined on flat, not nested: account and time take positions 0 and 1,
    // and its two elements follow as 2 and 3, which makes four.
    ASSERT_EQ(value.Count(), 4u);
    EXPECT_EQ(value.Get(0).TextAsString(), "service-account");
    EXPECT_EQ(value.Get(1).TextAsString(), "2026-12-21T00:35:06Z");
    EXPECT_EQ(value.Get(2).TextAsString(), "company");
    EXPECT_EQ(value.Get(3).ScalarAsUint64(), 10080u);
}

TEST(DataStoreSecretsTest, EachCopyOpensOnlyWithItsOwnKeyAndHoldsNoPlainText)
{
    // Two separate key pairs, so that a copy made for one holder can be tried with the key of the
    // other.
    const RSACryptoHelper hub(FilespaceVersion::V10);
    const RSACryptoHelper admins(FilespaceVersion::V10);
    // Longer than one RSA block, so that the copies span several.
    const SecureString secret(std::string(300, 's') + "-wJalrXUtnFEMI/K7MDENG");
    const EncryptedSecretKey encrypted = EncryptSecretKey(hub, admins, secret);

    // More than one element shows that the long secret was really split, so the decryption below
    // also tests that the pieces are joined in order.
    EXPECT_GT(encrypted.forAdmins.Count(), 1u);
    EXPECT_EQ(DecryptSecretKey(admins, encrypted.forAdmins), secret);
    EXPECT_EQ(DecryptSecretKey(hub, encrypted.forHub), secret);
    // Any exception will do here: what matters is that the hub's key does not open the
    // administrators' copy, not how the failure is reported.
    EXPECT_ANY_THROW(DecryptSecretKey(hub, encrypted.forAdmins));
    for (const Tuple* copy : {&encrypted.forHub, &encrypted.forAdmins})
    {
        // The raw tuple bytes are searched, with the length given explicitly because encrypted
        // data may contain zero bytes that would end a C string early.
        const std::string bytes(copy->GetData(), copy->GetSize());
        EXPECT_EQ(bytes.find("wJalrXUtnFEMI"), std::string::npos);
    }
}

TEST(ConnectLoopsTest, TheRegistryLockIsReleasedOnEveryPath)
{
    struct Case
    {
        const char* what;
        bool lockFails;
        bool changeFails;
        bool unlockFails;
        // The expected calls in order. A step is recorded before it fails, so a failing step is
        // listed too.
        std::vector<std::string> steps;
        std::string failure;
    };
    // A failed unlock is not reported, neither after success nor in place of the change's own
    // failure. When the lock is refused the list ends at "lock": neither the change nor the unlock
    // may run without it.
    const std::vector<Case> cases = {
        {"success", false, false, false, {"lock", "change", "unlock"}, ""},
        {"change fails", false, true, false, {"lock", "change", "unlock"}, "change failed"},
        {"unlock fails after success", false, false, true, {"lock", "change", "unlock"}, ""},
        {"both fail", false, true, true, {"lock", "change", "unlock"}, "change failed"},
        {"lock refused", true, false, false, {"lock"}, "Failed to acquire data stores lock"},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> steps;
        const std::string failure = FailureOf([&] {
            // The arguments are lock, unlock, change, in that order; the unlock comes before the
            // change in the list although it runs after it.
            RunUnderRegistryLock(
                [&] {
                    steps.push_back("lock");
                    if (c.lockFails)
                    {
                        THROW_EXCEPTION(LockingException("Failed to acquire data stores lock"));
                    }
                },
                [&] {
                    steps.push_back("unlock");
                    if (c.unlockFails)
                    {
                        throw std::runtime_error("unlock failed");
                    }
                },
                [&] {
                    steps.push_back("change");
                    if (c.changeFails)
                    {
                        THROW_EXCEPTION(DataStoresException("change failed"));
                    }
                });
        });
        EXPECT_EQ(steps, c.steps) << c.what;
        // An empty expectation is translated to FailureOf's marker for a call that returned
        // normally.
        EXPECT_EQ(failure, c.failure.empty() ? "<no failure>" : c.failure) << c.what;
    }
}

TEST(ConnectLoopsTest, CountingCarriesEachCursorUntilALastPage)
{
    // 2500 files served 1000 a page, as a registry that fills every page would.
    std::vector<std::optional<CursorState>> asked;
    const std::uint64_t total = CountLinkedFiles([&](const std::optional<CursorState>& cursor) {
        asked.push_back(cursor);
        // The first request has no cursor and starts at 0. Later ones go on after the counter of
        // the file in their cursor, so dereferencing it relies on the previous page having set
        // one.
        const std::uint64_t start = asked.size() == 1 ? 0 : cursor->file->GetCounter();
        ListLinkedFilesResult page;
        // The pages cover counters 1 to 1000, 1001 to 2000 and 2001 to 2500; the minimum cuts the
        // third one to 500 files.
        const std::uint64_t end = std::min<std::uint64_t>(start + 1000, 2500);
        for (std::uint64_t counter = start + 1; counter <= end; ++counter)
        {
            page.files.emplace_back(NodeId(3), counter);
        }
        // The page that reaches 2500 carries no cursor, and that absence, not its shorter length,
        // is what marks it as the last.
        if (end < 2500)
        {
            page.cursor = CursorState{KeyId(), page.files.back()};
        }
        return page;
    });
    EXPECT_EQ(total, 2500u);
    // Three requests and no fourth: the first without a cursor, the next two with the last file of
    // the page before. A cursor that was not passed on would show up here.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_FALSE(asked[0].has_value());
    EXPECT_EQ(asked[1]->file, FileId(NodeId(3), 1000));
    EXPECT_EQ(asked[2]->file, FileId(NodeId(3), 2000));

    // An empty last page still ends the count.
    int calls = 0;
    // A default result has neither files nor a cursor, so the loop must stop after one call with a
    // total of 0.
    EXPECT_EQ(CountLinkedFiles([&](const std::optional<CursorState>&) {
                  ++calls;
                  return ListLinkedFilesResult{};
              }),
              0u);
    EXPECT_EQ(calls, 1);
}

TEST(ConnectLoopsTest, AFailingTelemetryWriteIsLoggedAndSwallowed)
{
    // The capture has to exist before the calls whose log records it is asked about.
    LogCapture capture;
    EXPECT_NO_THROW(
        WriteTelemetrySafely([] { THROW_EXCEPTION(InternalErrorException("store gone")); }));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "store gone"));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "*** "));
    // A plain standard exception has to be swallowed as well, not just one raised through
    // THROW_EXCEPTION.
    EXPECT_NO_THROW(WriteTelemetrySafely([] { throw std::runtime_error("no key store"); }));
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "no key store"));
}

TEST(PythonConnectWrapperTest, AMissingPartIsNamedInOrder)
{
    // All the parts are null, yet the message names the first one. Supplying the registry below
    // moves the complaint on to the file system, which shows that the checks follow the parameter
    // order.
    EXPECT_EQ(FailureOf([] {
                  PythonConnectWrapper(nullptr, nullptr, nullptr, nullptr, nullptr, "", {},
                                       NodeId(1), "");
              }),
              "PythonDataStoresManager is null");
    PythonDataStoresManager registry(nullptr, NodeId(1), ActorRef());
    EXPECT_EQ(FailureOf([&] {
                  PythonConnectWrapper(&registry, nullptr, nullptr, nullptr, nullptr, "", {},
                                       NodeId(1), "");
              }),
              "FileSystem is null");
}

TEST(RekeyCredentialsTest, TheHeadGoesToTheStoreWithTheNewKeys)
{
    S3rverPeer& s3 = S3rverPeer::Shared();
    // The peer is shared, so a bucket name of its own keeps this test's objects apart from those
    // of other users of the same server.
    const std::string bucket = S3rverPeer::FreshBucketName("rekey");
    Boto3 boto(s3.Url(), S3rverPeer::accessKeyId, S3rverPeer::secretKey);
    boto.CreateBucket(bucket);
    boto.PutObject(bucket, "linked/object.bin", "linked bytes");

    S3DataStore store;
    store.bucketName = bucket;
    store.region = "us-east-1";
    // The store holds its endpoint without a scheme and says by useHttps which one applies; 0
    // selects plain HTTP.
    store.endpoint = s3.Endpoint();
    store.useHttps = 0;
    const SecureString secret("a-secret-never-shown");

    EXPECT_NO_THROW(
        ValidateCredentialsWithHead(store, "linked/object.bin", S3rverPeer::accessKeyId, secret));

    // Started after the successful call, so the records searched below stem from the refused one.
    LogCapture capture;
    const std::string refused = FailureOf(
        [&] { ValidateCredentialsWithHead(store, "linked/object.bin", "UNKNOWNKEY", secret); });
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The next check demands that a cause follows the prefix.
    EXPECT_EQ(refused.rfind("Failed to validate credentials: ", 0), 0u) << refused;
    EXPECT_GT(refused.size(), std::string("Failed to validate credentials: ").size());
    EXPECT_EQ(refused.find("a-secret-never-shown"), std::string::npos);
    // The secret must not leak through the log either, at whatever level the capture recorded it.
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(record.text.find("a-secret-never-shown"), std::string::npos) << record.text;
    }
    // A missing object fails alike: the keys were not shown to work.
    EXPECT_THROW(ValidateCredentialsWithHead(store, "absent.bin", S3rverPeer::accessKeyId, secret),
                 DataStoresException);
}

// Over TLS, the live test trusts what every HTTPS client of the daemon trusts: with the
// configured CA file ("tls.caFile") it reaches a store whose authority only that file names;
// with the system's authorities alone it is refused.
TEST(RekeyCredentialsTest, TheHeadTrustsTheConfiguredCaFile)
{
    // Declared before the peer and therefore destroyed after it, since the peer is started with
    // these certificate files.
    const TestCertificates certificates;
    S3rverPeer s3(S3rverOptions{certificates.CertFile(), certificates.KeyFile()});
    const std::string endpoint = "localhost:" + std::to_string(s3.Port());
    const std::string bucket = S3rverPeer::FreshBucketName("rekeytls");
    Boto3 boto("https://" + endpoint, S3rverPeer::accessKeyId, S3rverPeer::secretKey,
               certificates.CaFile());
    boto.CreateBucket(bucket);
    boto.PutObject(bucket, "linked/object.bin", "linked bytes");

    S3DataStore store;
    store.bucketName = bucket;
    store.region = "us-east-1";
    store.endpoint = endpoint;
    store.useHttps = 1;
    const SecureString secret(S3rverPeer::secretKey);
    // The AutoPtr takes over the reference that `new` creates, so the configuration is released at
    // the end of the test.
    Poco::AutoPtr<Poco::Util::MapConfiguration> configuration(new Poco::Util::MapConfiguration);
    configuration->setString("tls.caFile", certificates.CaFile().string());

    // This call and the next differ in nothing but the trust sources. As the same keys and object
    // work here, the refusal that follows comes from the certificate check and not from the
    // credentials.
    EXPECT_NO_THROW(ValidateCredentialsWithHead(store, "linked/object.bin", S3rverPeer::accessKeyId,
                                                secret,
                                                ConfiguredTrustAnchorSources(*configuration)));
    EXPECT_THROW(ValidateCredentialsWithHead(store, "linked/object.bin", S3rverPeer::accessKeyId,
                                             secret, SystemTrustAnchorSources()),
                 DataStoresException);
}

namespace PythonConnectWrapperTestsLocal {

// The external-file calls as they reach the facade; a call may be held until the test lets it go.
class RecordingExternalFiles : public ExternalFiles
{
public:
    // One list serves three operations: `metadata` is passed on for "object" calls, `size` for
    // "http" and "update" calls, and the field that does not apply stays empty.
    struct Call
    {
        std::string operation;
        std::string path;
        std::optional<SingleObjectFileMetadata> metadata;
        std::optional<std::uint64_t> size;
    };

    FileHandle
    CreateSingleObjectFile(const path& filePath, const std::string&, const std::string&,
                           const std::optional<SingleObjectFileMetadata>& metadata) override
    {
        calls.push_back({"object", filePath.string(), metadata, std::nullopt});
        return {};
    }
    ExternalFileInfo GetExternalFileInfo(const path&) override
    {
        // Throws instead of returning a made-up answer, so a wrapper call that unexpectedly came
        // here would fail its test.
        throw std::logic_error("not used");
    }
    FileHandle CreateHttpFile(const path& filePath, const std::string&,
                              const std::optional<std::uint64_t>& size) override
    {
        if (hold)
        {
            // Announced before waiting, so the test knows that the call is inside the facade. A
            // promise can be fulfilled once, so an instance with `hold` set can take a single
            // CreateHttpFile call.
            entered.set_value();
            hold->wait();
        }
        // Recorded after the wait: a held call does not appear in `calls` until it has been
        // released.
        calls.push_back({"http", filePath.string(), std::nullopt, size});
        return {};
    }
    void UpdateHttpFileUrl(const path& filePath, const std::string&,
                           const std::optional<std::uint64_t>& size) override
    {
        calls.push_back({"update", filePath.string(), std::nullopt, size});
    }

    std::vector<Call> calls;
    // Has to be set before the thread that makes the held call starts, because it is read without
    // a lock. Empty means that calls pass straight through.
    std::optional<std::shared_future<void>> hold;
    std::promise<void> entered;
};

class DeletingFileSystem : public FileSystemNotServed<>
{
public:
    DeleteOutcome Delete(const path& entryPath) override
    {
        // Recording the path is all that happens; a test reads this list to tell a refused
        // deletion from one that was carried out.
        deleted.push_back(entryPath.string());
        return {};
    }
    std::vector<std::string> deleted;
};

class NoExtendedQueries : public FileSystemExtended
{
public:
    path GetEntryPath(const FileId&, std::uint32_t) override { NotUsed(); }
    bool IsInSubtree(const FileId&, const FileId&) override { NotUsed(); }
    FsEntry GetEntryByIdOptionallyDecrypted(const FileContext&) override { NotUsed(); }
    FsEntry GetEntryWithParentIdHint(const GetEntryHintParams&) override { NotUsed(); }
    std::vector<FsEntryState> GetEntriesState(const std::vector<path>&) override { NotUsed(); }
    std::vector<PinnedEntryInfo> GetPinnedRootsInfo() override { NotUsed(); }
    std::vector<PreHydrationEntryInfo> GetPreHydrationRoots() override { NotUsed(); }
    FsEntryState::RemoteData GetRemoteUploadState(const path&) override { NotUsed(); }
    std::string GetDirectLink(const path&, std::int32_t) override { NotUsed(); }
    bool IsExternalFile(const path& filePath, std::uint32_t) override
    {
        // A single path counts as an external file, so "/described" can be unlinked while other
        // paths meet the wrapper's refusal.
        return filePath.string() == "/described";
    }

private:
    // Being noreturn, it lets the overrides above that return a value consist of this call alone,
    // without a return statement.
    [[noreturn]] static void NotUsed() { throw std::logic_error("not used"); }
};

// A wrapper over the stand-ins, a registry without actors and keys of their own (throw-away
// pairs), on a version 10 filespace.
struct WrapperWorld
{
    // With `snapshotLink` true the wrapper is built for a snapshot link. The two key arguments
    // come from different pairs: a whole helper, and the first of the keys exported from another.
    explicit WrapperWorld(bool snapshotLink = false)
        : version(FilespaceVersion::V10)
        , registry(nullptr, NodeId(9), ActorRef())
        , wrapper(
              &registry, &fileSystem, &extended, &externalFiles,
              RSACryptoHelper::Create(ThrowAwayRsaPairs::TakePrivateKey(), FilespaceVersion::V10),
              RSACryptoHelper::Create(ThrowAwayRsaPairs::TakePrivateKey(), FilespaceVersion::V10)
                  ->ExportKeys()
                  .first,
              SecureString(32, 'k'), NodeId(9), "service-account", {}, snapshotLink)
    {}

    ScopedFilespaceVersion version;
    PythonDataStoresManager registry;
    DeletingFileSystem fileSystem;
    NoExtendedQueries extended;
    RecordingExternalFiles externalFiles;
    PythonConnectWrapper wrapper;
};

} // namespace PythonConnectWrapperTestsLocal

TEST(PythonConnectWrapperTest, FileCallsReachTheFacadeWithTheirMetadataOnlyWithASize)
{
    WrapperWorld world;
    PythonConnectWrapper& wrapper = world.wrapper;
    // A checksum without a size: the metadata is dropped as a whole, so the "etag" does not reach
    // the facade. The next call is the reverse, a size with an empty checksum, and does send
    // metadata.
    wrapper.LinkFile("/checksum-only", "lake", "key", std::nullopt, "etag");
    wrapper.LinkFile("/sized", "lake", "key", 5, "");
    wrapper.LinkFile("/described", "lake", "key", 5, "etag");
    wrapper.LinkHttpFile("/page", "http://host/page", std::nullopt);
    wrapper.UpdateHttpFileUrl("/page", "http://host/other", 12);
    wrapper.UnlinkFile("/described");

    const auto& calls = world.externalFiles.calls;
    // Three object links, one HTTP link and one URL update make five; the unlink goes to the file
    // system's Delete and is checked there.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_FALSE(calls[0].metadata.has_value());
    ASSERT_TRUE(calls[1].metadata.has_value());
    EXPECT_EQ(calls[1].metadata->size, 5u);
    EXPECT_EQ(calls[1].metadata->checksum, "");
    EXPECT_EQ(calls[2].metadata->checksum, "etag");
    EXPECT_EQ(calls[3].operation, "http");
    EXPECT_FALSE(calls[3].size.has_value());
    EXPECT_EQ(calls[4].size, 12u);
    EXPECT_EQ(world.fileSystem.deleted, std::vector<std::string>{"/described"});

    // An entry that is no external file is refused and stays.
    EXPECT_EQ(FailureOf([&] { wrapper.UnlinkFile("/plain"); }),
              PythonConnectWrapper::NotExternalFileMessage);
    // Still the single earlier deletion: the refusal came before Delete was called.
    EXPECT_EQ(world.fileSystem.deleted, std::vector<std::string>{"/described"});
}

TEST(PythonConnectWrapperTest, LinksWithARelativePathOrAnUnusableKeyOrUrlAreRefusedUnasked)
{
    WrapperWorld world;
    PythonConnectWrapper& wrapper = world.wrapper;
    const struct
    {
        std::function<void()> call;
        std::string named;
    } refusals[] = {
        {[&] { wrapper.LinkFile("relative", "lake", "key", 5, "etag"); }, "file_path"},
        {[&] { wrapper.LinkFile("", "lake", "key", 5, "etag"); }, "file_path"},
        {[&] { wrapper.LinkFile("/object", "lake", "", 5, "etag"); }, "object_id"},
        {[&] { wrapper.LinkHttpFile("page", "http://host/page", 3); }, "file_path"},
        {[&] { wrapper.LinkHttpFile("/page", "", 3); }, "url"},
        {[&] { wrapper.LinkHttpFile("/page", "ftp://host/page", 3); }, "url"},
        {[&] { wrapper.LinkHttpFile("/page", "host/http://page", 3); }, "url"},
        {[&] { wrapper.UpdateHttpFileUrl("/page", "file:///etc/passwd", 3); }, "new_url"},
    };
    for (const auto& refusal : refusals)
    {
        EXPECT_THROW(refusal.call(), std::invalid_argument) << refusal.named;
        // The call is repeated to read its message, which must begin with the parameter's name.
        // Repeating is harmless because a refused call leaves nothing behind.
        EXPECT_EQ(FailureOf(refusal.call).rfind(refusal.named, 0), 0u) << FailureOf(refusal.call);
    }
    // No refused link, not even on its second run, got as far as the facade.
    EXPECT_TRUE(world.externalFiles.calls.empty());
    // The scheme is compared without regard to case, as URLs are.
    wrapper.LinkHttpFile("/page", "HTTPS://host/page", 3);
    EXPECT_EQ(world.externalFiles.calls.size(), 1u);
}

TEST(PythonConnectWrapperTest, OnASnapshotLinkEveryChangeIsRefusedBeforeAnythingIsAsked)
{
    WrapperWorld world(true);
    PythonConnectWrapper& wrapper = world.wrapper;
    // Two texts for two kinds of change: adding a data store and linking a file create something,
    // while removing, rekeying, updating a URL and unlinking alter what exists.
    const std::string created = "Cannot create an item in snapshot mode.";
    const std::string written = "The file is read-only.";
    // The arguments are well formed, and "/described" is a path that could be unlinked on an
    // ordinary link, so the snapshot rule is what refuses these calls.
    const std::vector<std::pair<std::function<void()>, std::string>> calls = {
        {[&] { wrapper.AddDataStore("n", "a", SecureString("s"), "b", "r", "", 10080, false); },
         created},
        {[&] { wrapper.RemoveDataStore("n"); }, written},
        {[&] { wrapper.RekeyDataStore("n", "a", SecureString("s")); }, written},
        {[&] { wrapper.LinkFile("/f", "lake", "key", 5, "etag"); }, created},
        {[&] { wrapper.LinkHttpFile("/page", "http://host/page", 5); }, created},
        {[&] { wrapper.UpdateHttpFileUrl("/page", "http://host/other", 5); }, written},
        {[&] { wrapper.UnlinkFile("/described"); }, written},
    };
    for (const auto& [call, refusal] : calls)
    {
        EXPECT_EQ(FailureOf(call), refusal);
    }
    // The registry has no actors: a call that reached it would fail otherwise.
    EXPECT_TRUE(world.externalFiles.calls.empty());
    EXPECT_TRUE(world.fileSystem.deleted.empty());
}

TEST(PythonConnectWrapperTest, ABadCursorOrAnOldFilespaceIsAnsweredBeforeTheRegistry)
{
    WrapperWorld world;
    // The registry has no actors: reaching it would fail with an initialisation error.
    EXPECT_EQ(FailureOf([&] { world.wrapper.ListExternalFiles("lake", 10, "no-separator"); }),
              "Invalid cursor token");
    // An empty cursor is valid, so this call does go on to the registry and gets its error. That
    // contrast proves that the malformed cursor above was stopped earlier.
    EXPECT_EQ(FailureOf([&] { world.wrapper.ListExternalFiles("lake", 10, ""); }),
              "Initialization error.");
    // Overrides the world's version 10 until the end of the test. Declared later, it is undone
    // first, so the two scopes nest properly.
    const ScopedFilespaceVersion old(FilespaceVersion::V8);
    EXPECT_FALSE(world.wrapper.AreDataStoresAvailable());
}

TEST(PythonConnectWrapperTest, ShutdownWaitsForACallInFlightThenRefusesEveryCall)
{
    WrapperWorld world;
    std::promise<void> release;
    // Set up before the caller thread starts, so that its first HTTP link is sure to find the hold
    // in place.
    world.externalFiles.hold = release.get_future().share();
    std::future<void> entered = world.externalFiles.entered.get_future();

    std::thread caller([&] { world.wrapper.LinkHttpFile("/held", "http://host/held", 1); });
    // Without this wait the shutdown could overtake the call, which would then be refused instead
    // of being in flight.
    entered.wait();
    // Atomic because the closer thread writes it while this thread reads it.
    std::atomic<bool> shutDown = false;
    std::thread closer([&] {
        world.wrapper.Shutdown();
        shutDown = true;
    });
    // A refused call shows that the shutdown has begun; it still waits for the held call.
    const std::string closed = PythonConnectWrapper::ClosedMessage;
    // Until the shutdown begins, "/x" is refused as no external file, so the polling deletes
    // nothing however often it runs. The message changes to the closed one as soon as new calls
    // are turned away.
    while (FailureOf([&] { world.wrapper.UnlinkFile("/x"); }) != closed)
    {
        std::this_thread::yield();
    }
    // New calls are already refused, yet Shutdown has not returned, because the held link is still
    // inside the facade.
    EXPECT_FALSE(shutDown);
    // Has to come before the joins: the caller waits for this release and the closer waits for the
    // caller's call, so joining first would block for good.
    release.set_value();
    caller.join();
    closer.join();
    EXPECT_TRUE(shutDown);
    // The held link was completed, not abandoned, by the shutdown.
    EXPECT_EQ(world.externalFiles.calls.size(), 1u);

    // Reading calls are closed as well as changing ones, including the availability query, which
    // on an old filespace is answered without the registry.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { world.wrapper.ListDataStores(); },
             [&] {
                 world.wrapper.AddDataStore("n", "a", SecureString("s"), "b", "r", "", 10080,
                                            false);
             },
             [&] { world.wrapper.AreDataStoresAvailable(); },
             [&] { world.wrapper.CountExternalFiles("lake"); },
         })
    {
        EXPECT_EQ(FailureOf(call), closed);
    }
}
