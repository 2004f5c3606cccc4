/*
 * Checks that MaskSecret keeps the length of a text and replaces its characters with asterisks,
 * leaving two readable at each end once the text has 32 characters.
 */
#include "Common/Utils/MaskSecret.h"

#include <gtest/gtest.h>

#include <string>

TEST(MaskSecretTest, ShortSecretsShowNothing)
{
    EXPECT_EQ(MaskSecret(""), "");
    // Length 31 is the longest that is still masked completely.
    for (const std::size_t length : {1u, 5u, 8u, 12u, 31u})
    {
        EXPECT_EQ(MaskSecret(std::string(length, 'x')), std::string(length, '*')) << length;
    }
}

TEST(MaskSecretTest, LongSecretsShowTwoCharactersAtEachEnd)
{
    const std::string secret32 = "ab" + std::string(28, 'x') + "yz";
    EXPECT_EQ(MaskSecret(secret32), "ab" + std::string(28, '*') + "yz");
    const std::string secret100 = "0123" + std::string(92, 's') + "6789";
    EXPECT_EQ(MaskSecret(secret100), "01" + std::string(96, '*') + "89");
}
