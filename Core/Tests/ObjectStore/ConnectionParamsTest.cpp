/*
 * Checks how MakeConnectionParams turns a list of settings into name and value pairs: which
 * settings count, in what order they come out and what stands for a value.
 */
#include "ObjectStore/Common/ConnectionParams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ConnectionParamsTestLocal {

using Config::Setting;

TEST(ConnectionParamsTest, PairsInTheirOrderOnlyForSettingsPresent)
{
    const Config::SettingList settings = {
        Setting("FilespaceConfig.objectPrefix", std::string("files")),
        Setting("FilespaceConfig.bucketName", std::string("bucket")),
        Setting("FilespaceConfig.virtualAddressing", std::uint32_t{0}),
        Setting("FilespaceConfig.locationConstraint", std::uint32_t{1}),
        Setting("FilespaceConfig.provider", std::string("aws")),
        Setting("FilespaceConfig.secretKey", std::string("secret")),
        Setting("FilespaceConfig.accessKeyId", std::string("key")),
        Setting("FilespaceConfig.endpoint", std::string("s3.example")),
        Setting("FilespaceConfig.protocol", std::string("http")),
        // Found by name alone: the first one wins.
        Setting("Other.endpoint", std::string("ignored")),
        Setting("FilespaceConfig.reconfigureSequence", std::uint32_t{4}),
    };
    // The pairs come in the function's own order, whatever the order of the settings. The numeric
    // locationConstraint appears with an empty value, virtualAddressing set to 0 is left out, and
    // reconfigureSequence is not a connection parameter at all.
    const ConnectionParams expected = {
        {"accessKeyId", "key"},     {"secretKey", "secret"},    {"provider", "aws"},
        {"locationConstraint", ""}, {"endpoint", "s3.example"}, {"protocol", "http"},
        {"bucketName", "bucket"},   {"objectPrefix", "files"},
    };
    EXPECT_EQ(MakeConnectionParams(settings), expected);
    EXPECT_TRUE(MakeConnectionParams({}).empty());
    // The part before the dot does not matter. A virtualAddressing that is set yields its name
    // with an empty value, even when the setting holds the text "1".
    EXPECT_EQ(MakeConnectionParams({Setting("S.virtualAddressing", std::string("1")),
                                    Setting("S.region", std::string("eu"))}),
              (ConnectionParams{{"virtualAddressing", ""}, {"region", "eu"}}));
}

} // namespace ConnectionParamsTestLocal
