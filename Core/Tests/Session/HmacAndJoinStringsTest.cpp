/*
 * Checks the keyed hash against fixed SHA-512 vectors and the string joiner against a small table,
 * including empty keys, empty data and empty parts.
 */
#include "Crypto/CryptoHash.h"
#include "Crypto/CryptoTestSupport.h"
#include "Session/Authentication/Hmac.h"
#include "Session/Authentication/JoinStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace HmacAndJoinStringsTestLocal {
namespace {

TEST(HmacTest, Sha512VectorsForShortAndOverlongKeys)
{
    // python3 -c "import hmac,hashlib; print(hmac.new(b'k',b'data',hashlib.sha512).hexdigest());
    //   print(hmac.new(b'\xab'*200,b'',hashlib.sha512).hexdigest())"
    const SecureString shortKey("k");
    // 200 bytes is more than the 128-byte block of SHA-512, so HMAC hashes the key first; the
    // one-byte key above is padded with zeros instead.
    const SecureString longKey(200, '\xab');
    // The length of 64 is given explicitly because a digest may contain zero bytes.
    EXPECT_EQ(ToHex(std::string(Hmac(CryptoHash::Sha512(), shortKey, "data").c_str(), 64)),
              "35147d6a9f273e3c3edd49a4f6c16614c9c94a56d04036fc67b19f3cd91c0856"
              "dbcc62dfc896e903d5391cfa3e73ae9ee6ccb9a225b1eaf0db2625fb9210211c");
    const SecureString digest = Hmac(CryptoHash::Sha512(), longKey, "");
    ASSERT_EQ(digest.size(), 64u);
    EXPECT_EQ(ToHex(std::string(digest.begin(), digest.end())),
              "0462dba41a8fdd8a2085b48b5c3055ce534d6fa441abb1d4164ce865fe47aec6"
              "70b5a4639b101a36315c654592064ba9791e56146e99d8905c2dbdd4fc0b68b2");
    // An empty key is valid and still gives a full digest.
    EXPECT_EQ(Hmac(CryptoHash::Sha512(), SecureString(), "x").size(), 64u);
}

TEST(JoinStringsTest, SeparatorsOnlyBetweenNeighbours)
{
    struct Case
    {
        std::vector<std::string> parts;
        const char* separator;
        std::string joined;
    };
    // Empty parts count like others: "a", "", "c" gives "a,,c", and two empty parts give one
    // separator. No parts and a single part give none.
    for (const Case& c :
         {Case{{}, ",", ""}, Case{{"only"}, ",", "only"}, Case{{"a", "", "c"}, ",", "a,,c"},
          Case{{"", ""}, "--", "--"}, Case{{"x", "y"}, "", "xy"}})
    {
        EXPECT_EQ(JoinStrings(c.parts, c.separator), c.joined) << c.joined;
    }
}

} // namespace
} // namespace HmacAndJoinStringsTestLocal
