/*
 * Runs ExternalFilesCreator against an in-memory key store and a scripted object store, so no
 * network is needed. The fixture registers an S3 data store named "lake", and MakeCreator builds a
 * creator with or without the administrator's key and with or without the object store. Calls to
 * the creator go through OnFiber, which runs them on the caller actor, where they may await the
 * URL store actor. That actor answers from a Script shared with the test, which sets the replies
 * beforehand and reads the requested URLs afterwards. Two tests at the end cover the free
 * functions for reading the secret and recognising HTTP URLs.
 */
#include "FileSystem/Client/ExternalFiles/ExternalFilesCreator.h"

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/CommonConfigKeyHelper.h"
#include "Crypto/CryptoException.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesExceptions.h"
#include "FileSystem/Common/AdminCryptoConfig.h"
#include "KeyStore/MemKeyStore/TupleMemKeyStore.h"
#include "Metadata/ExternalFiles/ClientDataStoresManager.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "ObjectStore/Common/HttpObjectStore.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "ObjectStore/PresignedUrl/PresignedUrlHelper.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ExternalFilesCreatorTestLocal {

using ::testing::HasSubstr;
using ::testing::Not;

// Given out by the secret reader of MakeCreator and searched for in the captured log, so it has to
// be a text that no log line would contain by chance.
constexpr const char* Secret = "admins-only/Secret+Key";

// An object store that answers URL requests as the test says and keeps the URLs it was sent.
class ScriptedUrlStore : public CallableActor<HttpObjectStore>
{
public:
    // Shared by the test and the actor, so replies can be exchanged after the actor exists. A
    // reply must be set before it is asked for: calling an empty std::function throws
    // std::bad_function_call.
    struct Script
    {
        std::function<HeadObjectResult()> head;
        std::function<HttpFileSizeResult()> size;
        std::vector<std::string> urls;
    };

    explicit ScriptedUrlStore(std::shared_ptr<Script> script)
        : script(std::move(script))
    {}

    MemRange GetObject(const std::string&, const std::optional<std::string>&, BasicMutableBuffer*,
                       std::uint64_t, GetObjectOptions) override
    {
        // Preparing a file needs its size and checksum but not its content, so a read of the
        // object is answered with an error.
        THROW_EXCEPTION(NotImplementedException());
    }
    HeadObjectResult HeadObject(const std::string& url) override
    {
        // Noted before the reply is produced, so a request whose reply throws is still on record.
        // The prefix tells the two kinds of request apart.
        script->urls.push_back("HEAD " + url);
        return script->head();
    }
    HttpFileSizeResult FetchHttpFileSize(const std::string& url) override
    {
        script->urls.push_back("SIZE " + url);
        return script->size();
    }

private:
    std::shared_ptr<Script> script;
};

SecureString CommonKey()
{
    return SecureString(32, '\x5a');
}

// The administrator's secret is left unset here, since MakeCreator passes a reader that supplies
// it without looking at the store.
S3DataStore Lake()
{
    S3DataStore store;
    store.accessKeyId = "AKIDLAKE";
    store.bucketName = "lake-bucket";
    store.region = "eu-central-1";
    store.endpoint = "127.0.0.1:9";
    return store;
}

class ExternalFilesCreatorTest : public ::testing::Test
{
protected:
    ExternalFilesCreatorTest()
    {
        // Add returns the key id of the new data store, so the record that leads from the id back
        // to the name can only be written after it.
        const DataStoreKeyId id = ClientDataStoresManager(store).Add("lake", Lake()).keyId;
        WriteKeyIdRecord("lake", id);
        caller = system.CreateActorOf(system.GetDefaultDispatcher(), "Caller",
                                      [] { return std::make_unique<ScriptedActor>(); });
        // The builder reads the script member when it runs. That member has its initial value
        // before the constructor body starts, and the replies set below reach the actor through
        // the shared pointer.
        urlStore = system.CreateActorOf(system.GetDefaultDispatcher(), "UrlStore", [this] {
            return std::make_unique<ScriptedUrlStore>(script);
        });
        // Default replies, with a different size for each request: 42 can only come from
        // HeadObject and 77 only from the HTTP size request.
        script->head = [] { return HeadObjectResult{42, std::string("etag-42")}; };
        script->size = [] { return HttpFileSizeResult{HttpFileSizeStatus::Ok, 77}; };
        system.RunUntilIdle();
    }

    // Stops the actors while the other members still exist. The system is declared first and would
    // otherwise be destroyed last, after the script and the references.
    ~ExternalFilesCreatorTest() override { system.Stop(30); }

    // The hub writes one for every data-store record; the names of pointers are found by it.
    void WriteKeyIdRecord(const std::string& name, const DataStoreKeyId& id)
    {
        auto batch = store.CreateWriteBatch();
        batch->Put(ExternalFilesKvHelper::DataStoreIds::MakeKey(id),
                   MakeAdaptiveTuple(std::string_view(name)));
        store.Commit(batch);
    }

    // A data store of a kind this client cannot make URLs for.
    void RegisterOtherKind(const std::string& name)
    {
        const DataStoreKeyId id{{9, 9, 9, 9, 9, 9, 0x49, 9, 0x89, 9, 9, 9, 9, 9, 9, 9}};
        const Tuple settings = MakeAdaptiveTuple(std::string_view("container"));
        const Tuple credentials = MakeAdaptiveTuple(id, std::string_view("account"));
        auto batch = store.CreateWriteBatch();
        // The record is put together by hand: a kind byte of 1, the settings and the credentials,
        // which begin with the key id. The same id goes into the name record, so the store can be
        // found both ways.
        batch->Put(ExternalFilesKvHelper::DataStores::MakeKey(name),
                   MakeAdaptiveTuple(std::uint8_t{1}, static_cast<const ConstTuple&>(settings),
                                     static_cast<const ConstTuple&>(credentials)));
        store.Commit(batch);
        WriteKeyIdRecord(name, id);
    }

    // A creator without administrator rights gets a null AdminCryptoConfig, and one without an
    // object store gets an empty ActorRef. The creator's secret reader refers to this fixture and
    // must not be used after it is gone.
    std::unique_ptr<ExternalFilesCreator> MakeCreator(bool admin, bool withObjectStore = true)
    {
        auto keyHelper = std::make_unique<Config::CommonConfigKeyHelper>();
        keyHelper->SetCommonConfigKey(CommonKey());
        auto urls = std::make_unique<PresignedUrlHelper>(
            nullptr, std::move(keyHelper), std::make_unique<ClientDataStoresManager>(store),
            [this](const S3DataStore&) {
                // Counted so that a test can show a refusal came before the secret was needed.
                ++secretReads;
                return std::string(Secret);
            });
        std::shared_ptr<AdminCryptoConfig> adminCrypto;
        if (admin)
        {
            adminCrypto = std::make_shared<AdminCryptoConfig>(AdminKey());
        }
        return std::make_unique<ExternalFilesCreator>(adminCrypto, std::move(urls),
                                                      withObjectStore ? urlStore : ActorRef());
    }

    // One key for the whole binary: a key pair takes a while to draw.
    static std::shared_ptr<RSACryptoBase> AdminKey()
    {
        static const auto key = std::make_shared<RSACryptoHelper>(FilespaceVersion::V10);
        return key;
    }

    // Runs the call on the caller's fiber, where it may await the URL store.
    template <typename Function>
    auto OnFiber(Function function)
    {
        // The script is only queued here and runs during RunUntilIdle. Whatever it returns or
        // throws is kept in the future, so exceptions of the creator reach the test through get().
        auto future = ActorsTest::SendScript(caller, std::move(function));
        system.RunUntilIdle();
        // Looks without waiting. Once the system is idle nothing would complete the call any more,
        // and get() would block forever, so an unfinished call becomes an error.
        if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        {
            throw std::runtime_error("the call did not complete");
        }
        return future.get();
    }

    TestActorSystem system;
    TupleMemKeyStore store;
    std::shared_ptr<ScriptedUrlStore::Script> script = std::make_shared<ScriptedUrlStore::Script>();
    ActorRef caller;
    ActorRef urlStore;
    int secretReads = 0;
};

TEST_F(ExternalFilesCreatorTest, GivenChecksumSkipsTheHeadAndThePointerReadsBack)
{
    // The two rows differ in whether an object store is there; with a checksum given, both must
    // end in the same kind of layout.
    struct Case
    {
        const char* name;
        bool withObjectStore;
        SingleObjectFileMetadata metadata;
    };
    // Size 0 is trusted as given; no object store is needed then.
    const std::vector<Case> cases = {{"with store", true, {0, std::string("given")}},
                                     {"without store", false, {5, std::string("given")}}};
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        const auto creator = MakeCreator(true, item.withObjectStore);
        const std::optional<SingleObjectFileLayout> layout = OnFiber([&] {
            return creator->PrepareSingleObjectFile("raw/a b+c.parquet", "lake", item.metadata);
        });
        // Ends the test when no layout was made, because the lines below dereference it.
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->size, *item.metadata.size);
        EXPECT_EQ(layout->pointer.checksum, "given");
        // The pointer names its data store by key id, not by name; the name is looked up again
        // when the pointer is read back.
        EXPECT_EQ(layout->pointer.keyId, *ClientDataStoresManager(store).GetIdByName("lake"));
        // Neither the URL nor the object id is kept in clear.
        EXPECT_THAT(layout->pointer.encryptedUrl, Not(HasSubstr("lake-bucket")));
        EXPECT_THAT(layout->pointer.encryptedObjectId, Not(HasSubstr("raw/")));

        // The way back starts from the pointer alone: the object id is decrypted, the URL carries
        // a signature and the store name is found through the key id.
        const ExternalFileInfo info =
            OnFiber([&] { return creator->GetExternalFileInfo(layout->pointer); });
        // The space and the plus sign, which a URL has to write differently, come back exactly as
        // they were given.
        EXPECT_EQ(info.objectId, "raw/a b+c.parquet");
        EXPECT_THAT(info.url, HasSubstr("lake-bucket"));
        EXPECT_THAT(info.url, HasSubstr("X-Amz-Signature="));
        EXPECT_EQ(info.dataStoreName, std::optional<std::string>("lake"));
    }
    // Holds for the first row too, where a store was at hand but did not have to be asked.
    EXPECT_TRUE(script->urls.empty());
}

TEST_F(ExternalFilesCreatorTest, MissingOrEmptyChecksumAsksTheObjectStore)
{
    const auto creator = MakeCreator(true);
    // No metadata, an empty checksum and no checksum are treated alike. The size of 9 is dropped
    // together with the unusable checksum: the layout gets 42 from the HEAD reply.
    const std::vector<std::optional<SingleObjectFileMetadata>> inputs = {
        std::nullopt, SingleObjectFileMetadata{9, std::string()},
        SingleObjectFileMetadata{9, std::nullopt}};
    for (const auto& metadata : inputs)
    {
        // Emptied for each input, so that exactly one request can be expected below.
        script->urls.clear();
        const auto layout =
            OnFiber([&] { return creator->PrepareSingleObjectFile("raw/a", "lake", metadata); });
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->size, 42u);
        EXPECT_EQ(layout->pointer.checksum, "etag-42");
        ASSERT_EQ(script->urls.size(), 1u);
        // The question mark comes right after the object id, so the path is complete and the
        // signature belongs to the query.
        EXPECT_THAT(script->urls[0], HasSubstr("HEAD http://127.0.0.1:9/lake-bucket/raw/a?"));
        EXPECT_THAT(script->urls[0], HasSubstr("X-Amz-Signature="));
    }

    // Without a store there is nobody to ask for the missing checksum, so the same kind of input
    // is refused as an invalid argument.
    const auto noStore = MakeCreator(true, false);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  OnFiber([&] {
                      return noStore->PrepareSingleObjectFile(
                          "raw/a", "lake", SingleObjectFileMetadata{9, std::string()});
                  });
              }),
              "A valid size and checksum or object store access is required");
}

TEST_F(ExternalFilesCreatorTest, HeadFailuresBecomeAccessErrors)
{
    // Builds a reply that fails with the given HTTP status. The exception carries a URL with a
    // signature in it, which gives the log check further down something to find if the URL were
    // logged.
    const auto clientError = [](std::uint32_t code, std::string details) {
        return [code, details] {
            THROW_EXCEPTION(HttpStoreClientException(
                "http://127.0.0.1:9/lake-bucket/raw/a?X-Amz-Signature=feedface", "HEAD", code, {},
                "<Error/>", details));
            // Never reached, but it gives the lambda its return type; without it the type would be
            // void and the lambda would not fit the head function.
            return HeadObjectResult();
        };
    };
    struct Case
    {
        const char* name;
        std::function<HeadObjectResult()> head;
        std::string message;
    };
    // The status picks the wording: 404 is not found, 403 is cannot access, 500 is failed to
    // access. Details follow the code after a comma, so 403 with AccessDenied ends in "(HTTP 403,
    // AccessDenied)", and empty details leave the code alone.
    const std::vector<Case> cases = {
        {"404", clientError(404, ""), "Object not found through the given data store (HTTP 404)"},
        {"404 detail", clientError(404, "NoSuchKey"),
         "Object not found through the given data store (HTTP 404, NoSuchKey)"},
        {"403", clientError(403, ""),
         "Cannot access object through the given data store (HTTP 403)"},
        {"403 detail", clientError(403, "AccessDenied"),
         "Cannot access object through the given data store (HTTP 403, AccessDenied)"},
        {"500 detail", clientError(500, "InternalError"),
         "Failed to access object through the given data store (HTTP 500, InternalError)"},
        {"other store error",
         [] {
             // An object store error without an HTTP status keeps its own message; only its type
             // changes to the access exception.
             THROW_EXCEPTION(ObjectStoreException("Connection refused", true));
             return HeadObjectResult();
         },
         "Connection refused"},
        {"empty etag",
         [] {
             // The request succeeds here, but a layout cannot do without a checksum, so an empty
             // or missing ETag is an access error as well.
             return HeadObjectResult{10, std::string()};
         },
         "Failed to retrieve a valid ETag/checksum for the object"},
        {"no etag",
         [] {
             return HeadObjectResult{10, std::nullopt};
         },
         "Failed to retrieve a valid ETag/checksum for the object"},
    };
    const auto creator = MakeCreator(true);
    // Started before the loop and at Debug level, because that is where the failures are logged;
    // it covers all the rows.
    LogCapture capture("", LogLevel::Debug);
    for (const Case& item : cases)
    {
        SCOPED_TRACE(item.name);
        script->head = item.head;
        EXPECT_EQ(ThrownMessage<DataStoreObjectAccessException>([&] {
                      OnFiber([&] {
                          return creator->PrepareSingleObjectFile("raw/a", "lake", std::nullopt);
                      });
                  }),
                  item.message);
    }
    // Shows that the failures did reach the capture. Without this the loop below would also pass
    // on an empty log.
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "HeadObject failed: "));
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_THAT(record.text, Not(HasSubstr("Signature"))) << record.source;
        EXPECT_THAT(record.text, Not(HasSubstr(Secret))) << record.source;
    }

    // Failures outside the object store are not its access errors.
    script->head = []() -> HeadObjectResult { throw std::logic_error("not the store"); };
    // The exception keeps both its type and its message on the way through the creator.
    EXPECT_EQ(ThrownMessage<std::logic_error>([&] {
                  OnFiber([&] {
                      return creator->PrepareSingleObjectFile("raw/a", "lake", std::nullopt);
                  });
              }),
              "not the store");
}

TEST_F(ExternalFilesCreatorTest, NonAdministratorIsRefusedBeforeAnyUrlOrRequest)
{
    const auto creator = MakeCreator(false);
    const std::string refused = "Admin access required. The logged in user must be a filespace "
                                "admin to manage external files.";
    // The second call names a data store that does not exist and still gets the administrator
    // message, so the rights are checked before the name is looked up. The last one passes an
    // empty pointer, which is not examined either.
    const std::vector<std::function<void()>> calls = {
        [&] { creator->PrepareSingleObjectFile("raw/a", "lake", std::nullopt); },
        [&] { creator->PrepareSingleObjectFile("raw/a", "nowhere", std::nullopt); },
        [&] { creator->FetchHttpFileSize("https://example.org/a"); },
        [&] { creator->GetExternalFileInfo(ObjectLayout::SingleObjectPointer()); },
    };
    for (const auto& call : calls)
    {
        EXPECT_EQ(ThrownMessage<WrongCredentialsException>([&] { OnFiber(call); }), refused);
    }
    // The refusals left no trace: no request was sent and the secret was not read.
    EXPECT_TRUE(script->urls.empty());
    EXPECT_EQ(secretReads, 0);
}

TEST_F(ExternalFilesCreatorTest, DataStoreWithoutGeneratorOrNameGivesNoLayout)
{
    RegisterOtherKind("blob");
    const auto creator = MakeCreator(true);
    // Tried without metadata and with a complete set, since a given checksum does not make up for
    // a store that no URL can be made for.
    for (const auto& metadata : {std::optional<SingleObjectFileMetadata>(),
                                 std::optional<SingleObjectFileMetadata>({3, "etag"})})
    {
        // A known store of another kind gives an empty result, not an exception, whereas the
        // unknown name below throws.
        EXPECT_FALSE(
            OnFiber([&] { return creator->PrepareSingleObjectFile("raw/a", "blob", metadata); }));
    }
    EXPECT_EQ(ThrownMessage<DataStoreNotFoundException>([&] {
                  OnFiber([&] {
                      return creator->PrepareSingleObjectFile("raw/a", "nowhere", std::nullopt);
                  });
              }),
              "Data store with name nowhere does not exist");
    EXPECT_TRUE(script->urls.empty());
}

TEST_F(ExternalFilesCreatorTest, HttpFileSizeByStatus)
{
    const auto creator = MakeCreator(true);
    struct Case
    {
        HttpFileSizeStatus status;
        std::string outcome;
    };
    // The last row uses a status outside the ones listed above it and expects the message of
    // Undetermined, so an unfamiliar value is not taken for success.
    const std::vector<Case> cases = {
        {HttpFileSizeStatus::Ok, "77"},
        {HttpFileSizeStatus::Unavailable,
         "The HTTP link URL is invalid or could not be accessed. Please provide a valid URL."},
        {HttpFileSizeStatus::TransportError,
         "The HTTP link URL could not be reached. Please check the URL and network connectivity."},
        {HttpFileSizeStatus::Undetermined, "Could not determine the size of the HTTP file."},
        {static_cast<HttpFileSizeStatus>(9), "Could not determine the size of the HTTP file."},
    };
    for (const Case& item : cases)
    {
        // Every status comes with the size 77, which must be used for Ok alone. The reply refers
        // to the current row and is asked for only within this pass of the loop.
        script->size = [&] { return HttpFileSizeResult{item.status, 77}; };
        // One call used in both branches: it returns the size for Ok and throws for the other
        // statuses.
        const auto fetch = [&] {
            return OnFiber(
                [&] { return creator->FetchHttpFileSize("https://example.org/a?sig=1"); });
        };
        if (item.status == HttpFileSizeStatus::Ok)
        {
            EXPECT_EQ(std::to_string(fetch()), item.outcome);
        }
        else
        {
            EXPECT_EQ(ThrownMessage<HttpLinkFileException>(fetch), item.outcome);
        }
    }
    // The URL reaches the object store unchanged, with its query.
    EXPECT_EQ(script->urls.back(), "SIZE https://example.org/a?sig=1");

    const auto noStore = MakeCreator(true, false);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([&] {
                  OnFiber([&] { return noStore->FetchHttpFileSize("https://example.org/a"); });
              }),
              "Object store access is required to create an HTTP link file");
}

// The secret is encrypted inside a tuple with the administrator's key, so the reader has to
// decrypt it with the same key and take the text out of the tuple again.
TEST(AdminSecretReaderTest, OpensTheAdministratorsCopyOnly)
{
    const auto key = std::make_shared<RSACryptoHelper>(FilespaceVersion::V10);
    S3DataStore store;
    store.adminSecretKey =
        RSACryptoBase::EncryptToTuple(*key, MakeAdaptiveTuple(std::string_view(Secret)));
    EXPECT_EQ(MakeAdminSecretReader(std::make_shared<AdminCryptoConfig>(key))(store), Secret);
    // The store holds the same encrypted secret as above, but without an AdminCryptoConfig there
    // is no key to open it, and the reader reports wrong credentials.
    EXPECT_THROW(MakeAdminSecretReader(nullptr)(store), WrongCredentialsException);
}

TEST(IsHttpUrlTest, SchemeInAnyLetterCaseOnly)
{
    struct Case
    {
        const char* url;
        bool http;
    };
    const std::vector<Case> cases = {
        {"http://a", true},   {"https://a/b?c", true}, {"HTTPS://A", true},
        {"Http://a", true},   {"hTtPs://", true},      {"", false},
        {"ftp://a", false},   {"http:/a", false},      {" http://a", false},
        {"httpx://a", false}, {"http", false},         {"file:///http://a", false},
    };
    for (const Case& item : cases)
    {
        EXPECT_EQ(IsHttpUrl(item.url), item.http) << item.url;
    }
}

} // namespace ExternalFilesCreatorTestLocal
