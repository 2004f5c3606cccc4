#include "Crypto/HmacSha1.h"

#include "Crypto/CryptoTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

std::string Hmac(const std::string& data, const std::string& key)
{
    const MutableBuffer digest = HmacSha1(Buffer(data.data(), data.size()), key);
    // The lent key gives the same digest as the copied one, the empty key included.
    const MutableBuffer lent =
        HmacSha1(Buffer(data.data(), data.size()), Buffer(key.data(), key.size()));
    EXPECT_EQ(std::string(lent.GetBegin(), lent.GetSize()),
              std::string(digest.GetBegin(), digest.GetSize()));
    return ToHex(std::string(digest.GetBegin(), digest.GetSize()));
}

// RFC 2202's vectors, a key longer than the block, and the empty key and data.
const std::vector<std::tuple<std::string, std::string, std::string>> Vectors = {
    {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
     "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
};

} // namespace

// The calls of a thread share one MAC context: each must give the vector's digest whatever key
// the call before it used, on any number of threads at once.
TEST(HmacSha1Test, MatchesTheVectorsInAnyOrderOnAnyThread)
{
    auto round = [] {
        for (const auto& [key, data, expected] : Vectors)
        {
            EXPECT_EQ(expected, Hmac(data, key)) << key.size();
        }
        for (auto vector = Vectors.rbegin(); vector != Vectors.rend(); ++vector)
        {
            EXPECT_EQ(std::get<2>(*vector), Hmac(std::get<1>(*vector), std::get<0>(*vector)));
        }
    };
    RunOnThreads(round);
}

// A run of calls under one key, as a listing hashes every name under its directory's key, then a
// key that differs from it in one byte only, or is its prefix, or the same key again after
// another: every digest is the one-shot library call's under that call's own key.
TEST(HmacSha1Test, RunsUnderOneKeyAndNeighbouringKeysEachGiveTheirOwnDigest)
{
    const std::string key(32, '\x5c');
    std::string nearKey = key;
    nearKey[31] ^= 0x01;
    const std::vector<std::string> keys = {
        key, key,       nearKey, key, key.substr(0, 31), key, "", std::string(1, '\0'),
        "",  key + "x", key};
    auto round = [&] {
        int name = 0;
        for (const std::string& each : keys)
        {
            for (int repeat = 0; repeat < 3; ++repeat)
            {
                const std::string data = "name " + std::to_string(name++);
                unsigned char digest[EVP_MAX_MD_SIZE];
                unsigned int length = 0;
                HMAC(EVP_sha1(), each.data(), static_cast<int>(each.size()),
                     reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
                     &length);
                EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(digest), length)),
                          Hmac(data, each))
                    << each.size() << " " << data;
            }
        }
    };
    RunOnThreads(round);
}

// Keys up to, at and past the block (a longer one is hashed first) and data lengths that end
// around the hash's padding boundaries: each digest is the one-shot library call's.
TEST(HmacSha1Test, KeysAndDataAroundTheBlockSizeGiveTheLibrarysDigest)
{
    for (const std::size_t keyLength : {0, 1, 20, 63, 64, 65, 200})
    {
        std::string key(keyLength, '\0');
        for (std::size_t index = 0; index < keyLength; ++index)
        {
            key[index] = static_cast<char>(index * 7 + 1);
        }
        for (const std::size_t dataLength : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000})
        {
            const std::string data(dataLength, static_cast<char>(0xa0 + keyLength % 16));
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest, &length);
            EXPECT_EQ(ToHex(std::string(reinterpret_cast<const char*>(digest), length)),
                      Hmac(data, key))
                << keyLength << " " << dataLength;
        }
    }
}
