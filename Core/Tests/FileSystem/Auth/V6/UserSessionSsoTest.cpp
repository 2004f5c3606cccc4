// The single sign-on set-up of the V6 session: one key pair per filespace, and one filespace key
// entry per single sign-on key, each opening the same private key.

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/V6/UserSessionWorld.h"
#include "KeyStore/Wrappers/AwaitingTupleKeyStore.h"
#include "MetaStore/Common/MetaStoreCommon.h"
#include "MetaStore/Common/SyncStore.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace UserSessionSsoTestLocal {

using namespace AuthV6Test;

// Exercises the call that sets up single sign-on through a session in an in-memory world, then
// checks its outcome from outside the session. The public key record is read through the client's
// store, the key entries are requested from the hub, and each entry is opened with a candidate key
// to see which private key comes out. The cases cover a second key added by root, callers without
// the right to do this, and the filespace version at which the call starts to work.
constexpr const char* NotAvailable = "SSO 2.0 integrations are not available for this Filespace";

class UserSessionSsoTest : public ::testing::Test
{
protected:
    // Creates both users but logs nobody in, so each test picks its caller, or calls with none.
    // InitRoot has to come first, because AddUser unlocks a manager with root's password.
    explicit UserSessionSsoTest(FilespaceVersion version = FilespaceVersion::V6)
        : world(version)
    {
        world.InitRoot();
        world.AddUser("alice", "Wonder-1and");
    }

    void Init(const std::string& ssoKey)
    {
        world.Call(&AuthInitializer::InitSsoIntegration, UserSessionWorld::Secret(ssoKey));
    }

    // The public key of the filespace's single sign-on key record; none while there is none.
    std::optional<std::string> SsoPublicKey()
    {
        const Tuple key = records.MakeSsoKeyRecordKey();
        // The awaiting view needs to run inside an actor, hence Run. The range starts and ends at
        // the same key, so only that one record can match.
        const std::optional<KeyValue> record = world.principals.Run([&] {
            const AwaitingSnapshotTupleKeyStore view(world.store.actor);
            return view.GetFirstRecord(KeyRangeQuery::FromRange(TupleRange(key, key)));
        });
        if (!record)
        {
            return std::nullopt;
        }
        return records.GetSsoKeyRecordPublicKey(record->value);
    }

    // The entries the hub's "ListFilespaceKeys" answers.
    std::vector<FilespaceKeyEntry> Entries()
    {
        const MetaStoreProcResult result = MetaStoreCommon::ToMetaStoreProcResult(
            ActorsTest::Call(world.system(), world.hub.GetActor(), &SyncStore::InvokeStageProc,
                             ProcParams("ListFilespaceKeys", Tuple(), Tuple())));
        std::vector<FilespaceKeyEntry> entries;
        for (const TupleKeyRangeData& range : result.data)
        {
            for (range.data->MoveFirst(); range.data->IsValid(); range.data->MoveNext())
            {
                entries.push_back(
                    records.DecodeFilespaceKeyEntry(range.data->GetKey(), range.data->GetValue()));
            }
        }
        return entries;
    }

    // The private keys the entries open with the single sign-on key, as a single sign-on login
    // opens them.
    std::vector<std::string> Opened(const std::string& ssoKey)
    {
        // Holds one element per entry that opens. The try sits inside the loop, so an entry that
        // throws is skipped and the later ones are still attempted; a key that opens nothing gives
        // an empty vector.
        std::vector<std::string> opened;
        for (const FilespaceKeyEntry& entry : Entries())
        {
            try
            {
                UserCryptoConfig crypto;
                crypto.LoadFilespaceKey(UserSessionWorld::Secret(ssoKey), entry.key, world.version);
                const SecureString text = crypto.GetFilespaceKeyText();
                opened.emplace_back(text.data(), text.size());
            }
            catch (const std::exception&)
            {
                // Another key's entry.
            }
        }
        return opened;
    }

    UserSessionWorld world;
    const PrincipalKeyValueHelper records;
};

TEST_F(UserSessionSsoTest, ASecondKeyStoresTheSamePrivateKeyWithoutANewPair)
{
    world.Login("root", UserSessionWorld::RootPassword);
    // Starts before the first Init, so the records searched at the end span both set-ups.
    LogCapture capture("", LogLevel::Trace);
    Init("first-sso-key-of-32-bytes-length");
    const std::optional<std::string> pair = SsoPublicKey();
    ASSERT_TRUE(pair.has_value());
    Init("other-sso-key-of-32-bytes-length");
    // An unchanged public key shows that the second call kept the existing pair, while the entry
    // count grows from one key's to two.
    EXPECT_EQ(SsoPublicKey(), pair);
    EXPECT_EQ(Entries().size(), 2u);

    // The private key the logged-in root session holds is the reference for both comparisons
    // below.
    const SecureString held =
        world.Call(&Auth::SessionInfoProvider::GetUserCryptoConfig)->GetFilespaceKeyText();
    const std::string privateKey(held.data(), held.size());
    ASSERT_FALSE(privateKey.empty());
    // Comparing with a one-element vector also proves that just one of the two entries opens with
    // this key.
    EXPECT_EQ(Opened("first-sso-key-of-32-bytes-length"), std::vector<std::string>{privateKey});
    EXPECT_EQ(Opened("other-sso-key-of-32-bytes-length"), std::vector<std::string>{privateKey});
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        // The fragment occurs in both keys, so one search covers either of them leaking.
        EXPECT_EQ(record.text.find("sso-key-of-32"), std::string::npos) << record.text;
    }
}

TEST_F(UserSessionSsoTest, AMemberIsRefusedBeforeAnythingIsWritten)
{
    // No login has happened yet, so this refusal differs from the one alice gets below.
    EXPECT_THROW(Init("first-sso-key-of-32-bytes-length"), LoggedOutUserException);
    world.Login("alice", "Wonder-1and");
    EXPECT_EQ(ThrownMessage<UserException>([&] { Init("first-sso-key-of-32-bytes-length"); }),
              "The user doesn't have access to this operation!");
    // Checked after both refusals, so neither attempt left a key record or an entry.
    EXPECT_EQ(SsoPublicKey(), std::nullopt);
    EXPECT_TRUE(Entries().empty());
}

TEST(UserSessionSsoVersionTest, BelowVersionFourNothingIsReadOrCreated)
{
    // Nobody is logged in: the version is the first refusal.
    UserSessionWorld three(FilespaceVersion::V3);
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  three.Call(&AuthInitializer::InitSsoIntegration, UserSessionWorld::Secret("k"));
              }),
              NotAvailable);
    three.InitRoot();
    three.Login("root", UserSessionWorld::RootPassword);
    // Repeated as root to show that full rights don't lift the version refusal.
    EXPECT_EQ(ThrownMessage<InvalidStateException>([&] {
                  three.Call(&AuthInitializer::InitSsoIntegration, UserSessionWorld::Secret("k"));
              }),
              NotAvailable);

    // The other side of the boundary: V3 is refused, V4 is accepted.
    UserSessionWorld four(FilespaceVersion::V4);
    four.InitRoot();
    four.Login("root", UserSessionWorld::RootPassword);
    EXPECT_NO_THROW(four.Call(&AuthInitializer::InitSsoIntegration,
                              UserSessionWorld::Secret("first-sso-key-of-32-bytes-length")));
}

} // namespace UserSessionSsoTestLocal
