#include "Session/Authentication/ScramHelper.h"

#include "Crypto/CryptoTestSupport.h"
#include "Session/Authentication/ScramException.h"

#include <gtest/gtest.h>

#include <string>

namespace ScramHelperTestLocal {

std::string Plain(const SecureString& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

SecureString Secret(const std::string& text)
{
    return SecureString(text.begin(), text.end());
}

// Reference values computed apart from this code (Python's hashlib and hmac) for the password
// "pässwörd" (UTF-8), the salt below, 15000 iterations, the user "alice", the client nonce
// 01..10 and the challenge nonce that extends it.
const std::string Password = "p\xc3\xa4ssw\xc3\xb6rd";
const std::string Salt = FromHex("a1b2c3d4e5f60718293a4b5c6d7e8f90");
const std::string ClientNonce = FromHex("0102030405060708090a0b0c0d0e0f10");
const std::string ChallengeNonce = FromHex("0102030405060708090a0b0c0d0e0f10fe00736572766572");
const std::string ClientKeyHex = "5ebb4c52685455e1472d483f70322a4078212e0368449649eb5f1e37cb936836"
                                 "5f1b901eac084cccb61c826740fca2b96316d1aa2270aee7434e867729a93216";
const std::string StoredKeyHex = "b9d83c4e30a02b5a006bed352fbd98501c3f56a81cab054faa45b8b455bdce2a"
                                 "8ceef393b7da34b8a4ef256bd5e992348e0120451b99c8d179bcd2a2b801b574";
const std::string ProofHex = "7b3cfdd7e51cafaaf3aa6910417fd11f744d7dea37ef8b30e5963fb6502804e2"
                             "6b9d6405685ed9160a8f15ea8e9bdb394e9d7f3074585b61a9ec4ae01d2a6364";

TEST(ScramHelperTest, ProofVectorForFixedUserNoncesAndSalt)
{
    const SecureString password = Secret(Password);
    const AuthInitParams init{"alice", ClientNonce};
    const AuthChallengeParams::Scram entry{Salt, 15000};

    const SecureString clientKey = ScramHelper::CalculateClientKey(password, Salt, 15000);
    EXPECT_EQ(ClientKeyHex, ToHex(Plain(clientKey)));
    EXPECT_EQ(StoredKeyHex, ToHex(Plain(ScramHelper::CalculateStoredKey(password, Salt, 15000))));

    EXPECT_EQ("alice," + ClientNonce + "," + ChallengeNonce + "," + Salt + ",15000," +
                  ChallengeNonce,
              ScramHelper::MakeAuthMessage(init, entry, ChallengeNonce));
    const SecureString signature = ScramHelper::CalculateClientSignature(
        ScramHelper::Hash(clientKey), init, entry, ChallengeNonce);
    EXPECT_EQ(ProofHex, ToHex(Plain(ScramHelper::Xor(clientKey, signature))));
}

TEST(ScramHelperTest, AuthMessageOfShortFieldsIsSeventeenBytes)
{
    EXPECT_EQ("u,c,cs,s,15000,cs",
              ScramHelper::MakeAuthMessage({"u", "c"}, {"s", 15000}, std::string("cs")));
}

TEST(ScramHelperTest, IterationBounds)
{
    const SecureString password = Secret("pw");
    for (const int accepted : {15000, 2100000})
    {
        EXPECT_EQ(64u, ScramHelper::CalculateClientKey(password, "salt", accepted).size())
            << accepted;
    }
    for (const int refused : {14999, 2100001, 0, -1})
    {
        EXPECT_EQ("Unacceptable iterations.", MessageOf<ScramException>([&] {
                      ScramHelper::CalculateClientKey(password, "salt", refused);
                  }))
            << refused;
        EXPECT_THROW(ScramHelper::CalculateStoredKey(password, "salt", refused), ScramException);
    }
}

TEST(ScramHelperTest, NewCredentialsUseFreshSaltAndStoredKeyOfClientKey)
{
    const SecureString password = Secret("correct horse");
    const ScramCredentials first = ScramHelper::CreateCredentials(password);
    const ScramCredentials second = ScramHelper::CreateCredentials(password);
    EXPECT_EQ(16u, first.salt.size());
    EXPECT_EQ(210000, first.iterations);
    EXPECT_EQ(64u, first.storedKey.size());
    EXPECT_EQ(ScramHelper::Hash(ScramHelper::CalculateClientKey(password, first.salt, 210000)),
              first.storedKey);
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.storedKey, second.storedKey);
}

TEST(ScramHelperTest, XorKeepsTheLongerTail)
{
    EXPECT_EQ(FromHex("0303"), Plain(ScramHelper::Xor(FromHex("0102"), FromHex("0201"))));
    EXPECT_EQ(FromHex("03ffee"), Plain(ScramHelper::Xor(FromHex("01"), FromHex("02ffee"))));
    EXPECT_EQ(FromHex("03ffee"), Plain(ScramHelper::Xor(FromHex("02ffee"), FromHex("01"))));
    EXPECT_EQ("", Plain(ScramHelper::Xor(std::string(), std::string())));
}

TEST(ScramHelperTest, RandomBytesAndNonces)
{
    EXPECT_EQ(24u, ScramHelper::GenerateNonce(24).size());
    EXPECT_NE(ScramHelper::GenerateNonce(16), ScramHelper::GenerateNonce(16));
    EXPECT_EQ("", ScramHelper::RandomBytes(0));
    EXPECT_THROW(ScramHelper::RandomBytes(-1), InvalidArgumentException);
}

} // namespace ScramHelperTestLocal
