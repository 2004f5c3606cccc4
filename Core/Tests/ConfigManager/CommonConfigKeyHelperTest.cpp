/*
 * Exercises CommonConfigKeyHelper in two groups of tests. The first calls the helper directly to
 * check how it holds a key, encrypts and decrypts. The second runs loading and generating as tasks
 * of an actor, because those calls ask a settings manager actor and may have to wait for its
 * answer. A fixed key, IV and ciphertext link the groups: decrypting the known ciphertext to the
 * known text proves which key the helper holds. The actor tests also reach the manager through a
 * raw pointer, to plant a stored key, make it fail and read what it recorded.
 */
#include "ConfigManager/CommonConfigKeyHelper.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "Common/ThrownMessage.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "Crypto/CryptoException.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ConfigManager/StoredSettingsManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace CommonConfigKeyHelperTestLocal {

using Config::CommonConfigKeyHelper;

namespace {

// The key is the 32 bytes 0x00 to 0x1f. It starts with a zero byte, so code that treated it as a C
// string would see an empty key.
SecureString TestKey()
{
    SecureString key(32, '\0');
    for (std::size_t index = 0; index < key.size(); ++index)
    {
        key[index] = static_cast<char>(index);
    }
    return key;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: where char is signed, a byte such as 0xbb would shift to a
    // negative index into digits.
    for (const unsigned char byte : bytes)
    {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

std::string Unhex(const std::string& hex)
{
    std::string bytes;
    // Adding on the left avoids size() - 1, which would wrap around for an empty string. A last
    // digit without a partner is dropped.
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2)
    {
        bytes += static_cast<char>(std::stoi(hex.substr(index, 2), nullptr, 16));
    }
    return bytes;
}

const std::string Plaintext = "The quick brown fox jumps over the lazy dog";
// 24 hex digits give 12 bytes, the same length the helper draws for its own IVs.
const std::string TestIv = Unhex("6465666768696a6b6c6d6e6f");
// AES-256-GCM of Plaintext under TestKey and TestIv, tag dropped.
const std::string Ciphertext = Unhex("1c73bb46089c3ffd55423d9ab51204dd24ad7e2ae1199e02d4f1c33e9e"
                                     "d1853cfc8c60ac2d68e224999c1f");

} // namespace

TEST(CommonConfigKeyHelperTest, EncryptsWithTheHeldKeyUnderFreshIvs)
{
    CommonConfigKeyHelper helper;
    helper.SetCommonConfigKey(TestKey());

    EXPECT_EQ(Hex(Ciphertext), Hex(helper.EncryptWithIv(Plaintext, TestIv)));
    EXPECT_EQ(Plaintext, helper.Decrypt(Ciphertext, TestIv));

    std::string firstIv;
    std::string secondIv;
    const std::string first = helper.Encrypt(Plaintext, firstIv);
    const std::string second = helper.Encrypt(Plaintext, secondIv);
    EXPECT_EQ(12u, firstIv.size());
    EXPECT_NE(firstIv, secondIv);
    // The result is as long as the input, 43 bytes here, so no tag is appended to it.
    EXPECT_EQ(Plaintext.size(), first.size());
    EXPECT_NE(first, second);
    EXPECT_EQ(Plaintext, helper.Decrypt(first, firstIv));
    EXPECT_EQ(Plaintext, helper.Decrypt(second, secondIv));

    // An empty IV draws a fresh one that is not returned.
    EXPECT_NE(Ciphertext, helper.EncryptWithIv(Plaintext, ""));
    EXPECT_EQ("", helper.Decrypt(helper.Encrypt("", firstIv), firstIv));
}

TEST(CommonConfigKeyHelperTest, ValuesAreNotAuthenticated)
{
    CommonConfigKeyHelper helper;
    helper.SetCommonConfigKey(TestKey());
    std::string changed = Ciphertext;
    // GCM encrypts by XOR with a key stream, so a flipped ciphertext bit flips the same bit of the
    // text. Byte 7 is the 'c' of "quick" and 0x20 turns it into 'C'; decryption reports no error.
    changed[7] ^= 0x20;
    std::string expected = Plaintext;
    expected[7] ^= 0x20;
    EXPECT_EQ(expected, helper.Decrypt(changed, TestIv));
    // A damaged IV cannot be used at all.
    EXPECT_THROW(helper.Decrypt(Ciphertext, TestIv.substr(0, 11)), CryptoException);
    // With a key held, an empty IV is an error for Decrypt, whereas EncryptWithIv takes it as a
    // request for a fresh one.
    EXPECT_THROW(helper.Decrypt(Ciphertext, ""), CryptoException);
}

TEST(CommonConfigKeyHelperTest, WithoutAKeyNothingIsEncryptedOrDecrypted)
{
    CommonConfigKeyHelper helper;
    EXPECT_FALSE(helper.HasCommonConfigKey());
    // A marker value: it must survive the failed Encrypt, which shows that the key is checked
    // before the IV argument is written.
    std::string iv = "untouched";
    const std::string missing = "Common config key is missing!";
    EXPECT_EQ(missing,
              ThrownMessage<InvalidStateException>([&] { helper.CheckCommonConfigKey(); }));
    EXPECT_EQ(missing, ThrownMessage<InvalidStateException>([&] { helper.Encrypt("v", iv); }));
    EXPECT_EQ(missing,
              ThrownMessage<InvalidStateException>([&] { helper.EncryptWithIv("v", TestIv); }));
    EXPECT_EQ(missing, ThrownMessage<InvalidStateException>([&] { helper.Decrypt("v", TestIv); }));
    EXPECT_EQ("untouched", iv);

    helper.SetCommonConfigKey(TestKey());
    EXPECT_TRUE(helper.HasCommonConfigKey());
    helper.ResetCommonConfigKey();
    EXPECT_FALSE(helper.HasCommonConfigKey());
    // After a reset the helper acts as if it had never held a key. The exception type separates a
    // missing key from a cipher failure, which is a CryptoException.
    EXPECT_THROW(helper.Decrypt(Ciphertext, TestIv), InvalidStateException);
}

// An empty key counts as held, yet both encrypting calls refuse it with the exception used for a
// missing key. Decrypt with an empty IV hands the value back unchanged, so values stored in clear
// stay readable.
TEST(CommonConfigKeyHelperTest, EmptyKeyNeverStoresInClearButStillReads)
{
    CommonConfigKeyHelper helper;
    helper.SetCommonConfigKey(SecureString());
    EXPECT_TRUE(helper.HasCommonConfigKey());
    std::string iv = "untouched";
    EXPECT_EQ("Common config key is missing!",
              ThrownMessage<InvalidStateException>([&] { helper.Encrypt("secret", iv); }));
    EXPECT_EQ("untouched", iv);
    EXPECT_THROW(helper.EncryptWithIv("secret", TestIv), InvalidStateException);
    EXPECT_EQ("stored in clear", helper.Decrypt("stored in clear", ""));
}

TEST(CommonConfigKeyHelperTest, HeldKeyCannotBeChangedAndIsNeverLogged)
{
    LogCapture capture;
    CommonConfigKeyHelper helper;
    helper.SetCommonConfigKey(TestKey());
    // Setting an equal key again is accepted and leaves just a warning.
    helper.SetCommonConfigKey(TestKey());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Common config key already exists"));

    SecureString other = TestKey();
    // One differing byte is enough to count as a change. The call then logs an error and throws,
    // and the decryption below shows that the first key is still in place.
    other[0] = 'x';
    EXPECT_EQ("Unexpected change of existing common config key",
              ThrownMessage<InvalidArgumentException>([&] { helper.SetCommonConfigKey(other); }));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Cannot change common config key!"));
    EXPECT_EQ(Plaintext, helper.Decrypt(Ciphertext, TestIv));

    const SecureString key = TestKey();
    // Takes key bytes 1 to 8 and leaves out byte 0, the one that differs in the refused key. The
    // fragment is thus common to both keys, and a log record leaking either one, raw or as hex
    // "0102030405060708", would be found.
    const std::string keyBytes(key.begin() + 1, key.begin() + 9);
    for (const auto& record : capture.GetRecords())
    {
        EXPECT_EQ(std::string::npos, record.text.find(keyBytes)) << record.text;
        EXPECT_EQ(std::string::npos, record.text.find(Hex(keyBytes))) << record.text;
    }
}

// The setter accepts 16 bytes without complaint; the size matters once the cipher is used. The IV
// argument stays empty when encryption fails.
TEST(CommonConfigKeyHelperTest, KeyOfAWrongSizeIsRefusedByTheCipher)
{
    CommonConfigKeyHelper helper;
    helper.SetCommonConfigKey(SecureString(16, 'k'));
    std::string iv;
    EXPECT_THROW(helper.Encrypt(Plaintext, iv), CryptoException);
    EXPECT_TRUE(iv.empty());
}

namespace {

using ConfigTest::StoredSettingsManager;

// Sets up a manager actor and an owner actor in a test system that is driven by hand. The system
// is declared first, so it is destroyed after the actor references and the helper.
class CommonConfigKeyHelperActorTest : public ::testing::Test
{
protected:
    CommonConfigKeyHelperActorTest()
    {
        managerRef =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [this] {
                auto created = std::make_unique<StoredSettingsManager>();
                // Ownership goes to the actor system with the returned pointer. This raw pointer
                // merely observes, and must not be used once the system is gone.
                manager = created.get();
                return created;
            });
        owner = system.CreateActorOf(system.GetDefaultDispatcher(), "Owner",
                                     [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
    }

    // Runs the code as a task of the owner actor, where it may await, until everything is idle.
    void RunInOwner(std::function<void()> code)
    {
        // The message carries its own copy of the code. Test lambdas capture locals by reference,
        // which works because the system runs until idle before this method returns.
        owner->Tell(std::make_unique<ScriptMessage>([code](ResumableActor&) { code(); }), nullptr);
        system.RunUntilIdle();
    }

    // Changes the manager object directly rather than by message, so no task has to run first.
    void StoreKey(const std::string& bytes)
    {
        manager->Store(Config::Setting("ConfigBootstrap.commonConfigKey", bytes));
    }

    TestActorSystem system;
    StoredSettingsManager* manager = nullptr;
    ActorRef managerRef;
    ActorRef owner;
    CommonConfigKeyHelper helper;
};

} // namespace

TEST_F(CommonConfigKeyHelperActorTest, LoadsTheStoredKeyOnce)
{
    const SecureString key = TestKey();
    // The iterator pair copies all 32 bytes, including the leading zero at which a C string would
    // end.
    StoreKey(std::string(key.begin(), key.end()));
    // Stays empty if the task throws or never finishes, which keeps that case apart from a load
    // that returned false.
    std::optional<bool> loaded;
    RunInOwner([&] { loaded = helper.LoadCommonConfigKey(managerRef); });
    ASSERT_EQ(std::optional<bool>(true), loaded);
    EXPECT_EQ(manager->scopes, std::vector{ConfigManagerBase::GetSettingScope::Global});
    EXPECT_EQ(Plaintext, helper.Decrypt(Ciphertext, TestIv));

    // Cleared so that the result of the first load cannot pass for that of the second.
    loaded.reset();
    RunInOwner([&] { loaded = helper.LoadCommonConfigKey(managerRef); });
    EXPECT_EQ(std::optional<bool>(true), loaded);
    // Still one recorded read: with a key already held, loading returns true without asking the
    // manager.
    EXPECT_EQ(1u, manager->scopes.size());
}

TEST_F(CommonConfigKeyHelperActorTest, MissingKeyOrFailingManagerLeavesNoKey)
{
    LogCapture capture;
    std::optional<bool> loaded;
    // No key was stored, so the load returns false and logs a warning. A failing manager, tested
    // below, raises an exception instead.
    RunInOwner([&] { loaded = helper.LoadCommonConfigKey(managerRef); });
    EXPECT_EQ(std::optional<bool>(false), loaded);
    EXPECT_FALSE(helper.HasCommonConfigKey());
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "Failed to load common config key"));

    manager->failure = true;
    std::string message;
    // The exception has to be caught inside the task, where it is thrown; the text is carried out
    // through the captured string.
    RunInOwner([&] {
        message =
            ThrownMessage<InvalidStateException>([&] { helper.LoadCommonConfigKey(managerRef); });
    });
    EXPECT_EQ("store unavailable", message);
    EXPECT_FALSE(helper.HasCommonConfigKey());
}

TEST_F(CommonConfigKeyHelperActorTest, GeneratedKeyIsStoredInBothSettingsThenHeld)
{
    RunInOwner([&] { helper.GenerateCommonConfigKey(managerRef); });
    ASSERT_EQ(1u, manager->globalWrites.size());
    EXPECT_EQ(ConfigManagerBase::CallerKind::Internal, manager->lastGlobalCaller);
    const Config::SettingList& stored = manager->globalWrites[0];
    // Both settings arrive in a single write with the same 32 bytes.
    ASSERT_EQ(2u, stored.size());
    EXPECT_EQ("ConfigBootstrap.commonConfigKey", stored[0].GetFullName());
    EXPECT_EQ("ConfigBootstrap.serverCommonConfigKey", stored[1].GetFullName());
    // A copy, so the comparison after the second generation does not depend on the reference to
    // the first write still being valid.
    const std::string key = stored[0].AsString();
    EXPECT_EQ(32u, key.size());
    EXPECT_EQ(key, stored[1].AsString());

    // The helper now holds the same key: a value it encrypts decrypts under the stored bytes.
    std::string iv;
    const std::string ciphertext = helper.Encrypt(Plaintext, iv);
    CommonConfigKeyHelper reader;
    reader.SetCommonConfigKey(SecureString(key.begin(), key.end()));
    EXPECT_EQ(Plaintext, reader.Decrypt(ciphertext, iv));

    // Generating again replaces the held key without the change check.
    RunInOwner([&] { helper.GenerateCommonConfigKey(managerRef); });
    ASSERT_EQ(2u, manager->globalWrites.size());
    EXPECT_NE(key, manager->globalWrites[1][0].AsString());
    // The reader still holds the first key. Without a tag check the wrong key gives garbled text
    // rather than an exception, hence the comparison.
    EXPECT_NE(Plaintext, reader.Decrypt(helper.Encrypt(Plaintext, iv), iv));
}

// The new key may replace the held one only after the manager has stored it. Otherwise values
// would be encrypted under a key that was never saved.
TEST_F(CommonConfigKeyHelperActorTest, FailedStoreKeepsTheHeldKey)
{
    helper.SetCommonConfigKey(TestKey());
    manager->failure = true;
    std::string message;
    RunInOwner([&] {
        message = ThrownMessage<InvalidStateException>(
            [&] { helper.GenerateCommonConfigKey(managerRef); });
    });
    EXPECT_EQ("store unavailable", message);
    EXPECT_EQ(Plaintext, helper.Decrypt(Ciphertext, TestIv));
}

} // namespace CommonConfigKeyHelperTestLocal
