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
