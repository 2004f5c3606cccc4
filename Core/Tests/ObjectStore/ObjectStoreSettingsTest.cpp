/*
 * Checks how key/value parameters become object store settings, how those parameters are built
 * from configuration settings, and how secrets leave memory. Parse walks the pairs in order and
 * fills one record; MakeConnectionParams produces such pairs, so the two are also tested as a
 * round trip. ReadObjectStoreCredentials takes just the two credentials from a settings list. The
 * wiping tests build records in raw storage owned by the test and search its bytes for the secret,
 * either after the destructor ran or after a new value replaced the old one.
 */
#include "ObjectStore/Common/ObjectStoreSettings.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "Common/ThrownMessage.h"
#include "ObjectStore/Common/ClientConfiguration.h"
#include "ObjectStore/Common/ConnectionParams.h"
#include "ObjectStore/Common/ProbeObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>

namespace ObjectStoreSettingsTestLocal {

using Config::Setting;

TEST(ObjectStoreSettingsTest, DefaultsWithoutParameters)
{
    // A key that Parse does not recognise is skipped without an error, so the result must equal a
    // default-constructed record. The checks after the comparison pin down what those defaults
    // are, since equality alone would still hold if a default changed.
    const ObjectStoreSettings settings = ObjectStoreSettings::Parse({{"bucketName", "b"}});
    EXPECT_EQ(settings, ObjectStoreSettings());
    EXPECT_TRUE(settings.provider.empty() && settings.region.empty() && settings.endpoint.empty());
    EXPECT_TRUE(settings.accessKeyId.empty() && settings.secretKey.empty());
    EXPECT_TRUE(settings.proxy.host.empty());
    // A proxy without a host stands for a direct connection and prints as such.
    EXPECT_EQ(settings.proxy.ToString(), "DIRECT");
    EXPECT_TRUE(settings.useHttps);
    EXPECT_FALSE(settings.locationConstraint);
    EXPECT_FALSE(settings.virtualAddressing);
}

TEST(ObjectStoreSettingsTest, ParseAppliesPairsInOrder)
{
    const ObjectStoreSettings settings = ObjectStoreSettings::Parse({
        {"provider", "wasabi"},
        {"region", "eu-central-1"},
        {"endpoint", "https://s3.example"},
        {"accessKeyId", "first-key"},
        {"secretKey", "first-secret"},
        {"serverAccessKeyId", "server-key"},
        // A later pair overrides an earlier one under either name.
        {"serverSecretKey", "server-secret"},
        {"protocol", "http"},
        {"proxy", "10.0.0.1:3128"},
        // Flags are set by presence: the value is not read.
        {"locationConstraint", "false"},
        {"virtualAddressing", ""},
        // Keys compare exactly; the store's other parameters are not settings of the store.
        {"Region", "ignored"},
        {"objectPrefix", "files"},
    });
    EXPECT_EQ(settings.provider, "wasabi");
    EXPECT_EQ(settings.region, "eu-central-1");
    EXPECT_EQ(settings.endpoint, "https://s3.example");
    // Both names write the same field, so the server pair replaces the plain one merely because it
    // comes later in the list.
    EXPECT_EQ(settings.accessKeyId, "server-key");
    EXPECT_EQ(settings.secretKey, "server-secret");
    EXPECT_FALSE(settings.useHttps);
    EXPECT_EQ(settings.proxy, TcpProxyConfig("10.0.0.1:3128", ""));
    EXPECT_TRUE(settings.locationConstraint);
    EXPECT_TRUE(settings.virtualAddressing);

    // The reverse order shows that neither name has priority: here the plain name comes last and
    // its value wins.
    EXPECT_EQ(ObjectStoreSettings::Parse({{"serverSecretKey", "a"}, {"secretKey", "b"}}).secretKey,
              "b");
}

TEST(ObjectStoreSettingsTest, OnlyTheExactProtocolHttpTurnsHttpsOff)
{
    // Only the exact lower-case text gives false. Upper case, an empty value and a trailing space
    // all keep HTTPS on, so a mistyped protocol does not fall back to plain HTTP.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http", false}, {"HTTP", true}, {"https", true}, {"", true}, {"http ", true}};
    for (const auto& [protocol, useHttps] : cases)
    {
        EXPECT_EQ(ObjectStoreSettings::Parse({{"protocol", protocol}}).useHttps, useHttps)
            << "'" << protocol << "'";
    }
    // Each protocol pair sets the flag anew, so a later one can turn HTTPS back on.
    EXPECT_TRUE(ObjectStoreSettings::Parse({{"protocol", "http"}, {"protocol", "https"}}).useHttps);
}

TEST(ObjectStoreSettingsTest, RefusedProxyFailsTheParse)
{
    // The valid region in front does not help: the proxy's exception leaves Parse and the caller
    // gets no partly filled record.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] {
                  ObjectStoreSettings::Parse({{"region", "r"}, {"proxy", "https://10.0.0.1"}});
              }),
              "Unsupported tcp proxy scheme: https");
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>([] {
                  // Without a scheme the text is read as host and port, and the host must be an IP
                  // address; the message names the host without its port.
                  ObjectStoreSettings::Parse({{"proxy", "proxy.example:3128"}});
              }),
              "Invalid proxy host (only IP addresses are supported): proxy.example");
}

// What the log store hands to Reconfigure reads back into the same settings; flags whose setting
// is 0 and settings the filespace lacks are left out.
TEST(ObjectStoreSettingsTest, ConnectionParamsOfSettingsReadBack)
{
    // The flags come in two integer widths on purpose of coverage: a 32-bit zero must be dropped,
    // and a 64-bit 2 must count as set although it is not 1.
    const Config::SettingList settings = {
        Setting("FilespaceConfig.provider", std::string("aws")),
        Setting("FilespaceConfig.accessKeyId", std::string("key")),
        Setting("FilespaceConfig.secretKey", std::string("secret")),
        Setting("FilespaceConfig.locationConstraint", std::uint32_t{0}),
        Setting("FilespaceConfig.virtualAddressing", std::uint64_t{2}),
        Setting("FilespaceConfig.endpoint", std::string("https://s3.example")),
    };
    const ConnectionParams params = MakeConnectionParams(settings);
    // The order is the builder's own: the credentials come first although the provider leads the
    // settings. A set flag becomes a pair with an empty value, because Parse looks only at its
    // presence; writing a pair for a zero flag would therefore turn it on.
    EXPECT_EQ(params, (ConnectionParams{{"accessKeyId", "key"},
                                        {"secretKey", "secret"},
                                        {"provider", "aws"},
                                        {"virtualAddressing", ""},
                                        {"endpoint", "https://s3.example"}}));
    const ObjectStoreSettings parsed = ObjectStoreSettings::Parse(params);
    EXPECT_EQ(parsed.provider, "aws");
    EXPECT_EQ(parsed.accessKeyId, "key");
    EXPECT_EQ(parsed.secretKey, "secret");
    EXPECT_EQ(parsed.endpoint, "https://s3.example");
    EXPECT_TRUE(parsed.region.empty());
    EXPECT_FALSE(parsed.locationConstraint);
    EXPECT_TRUE(parsed.virtualAddressing);
}

TEST(ObjectStoreSettingsTest, CredentialsFoundByNameMissingOnesEmpty)
{
    // The part before the dot is not compared, and the first match wins: "Other.secretKey" gives
    // "s1" and the later "s2" is passed over. No access key id is listed, so that field stays
    // empty.
    EXPECT_EQ(ReadObjectStoreCredentials({Setting("Other.secretKey", std::string("s1")),
                                          Setting("FilespaceConfig.secretKey", std::string("s2")),
                                          Setting("FilespaceConfig.region", std::string("r"))}),
              (ObjectStoreCredentials{"", "s1"}));
    EXPECT_EQ(ReadObjectStoreCredentials({Setting("F.accessKeyId", std::string("k")),
                                          Setting("F.secretKey", std::string("s"))}),
              (ObjectStoreCredentials{"k", "s"}));
    EXPECT_EQ(ReadObjectStoreCredentials({}), ObjectStoreCredentials());
}

// A short secret lives inside the record itself (the string's own buffer), where no allocator
// wipes it: the records' destructors must. The storage is the test's, so it is read after the
// record has gone.
TEST(ObjectStoreSettingsTest, TheSecretKeyIsWipedWhenTheRecordGoes)
{
    // Four characters fit into the string's internal buffer. A long secret would sit on the heap,
    // where a search of the record's own bytes could not find it and the check would prove
    // nothing.
    const std::string secret = "k3y!";
    // Builds a record in local storage, destroys it and reports whether the secret's bytes are
    // still there.
    auto leftIn = [&](auto make) {
        using Record = std::invoke_result_t<decltype(make)>;
        // A plain byte array has no alignment guarantee for Record, which placement new requires.
        alignas(Record) unsigned char storage[sizeof(Record)];
        Record* record = new (storage) Record(make());
        // The array does not run Record's destructor at the end of the scope, so this explicit
        // call is the only one.
        record->~Record();
        const std::string bytes(reinterpret_cast<const char*>(storage), sizeof(storage));
        return bytes.find(secret) != std::string::npos;
    };
    EXPECT_FALSE(leftIn([&] { return ObjectStoreCredentials{"id", secret}; }));
    EXPECT_FALSE(leftIn([&] {
        ObjectStoreSettings settings;
        settings.secretKey = secret;
        return settings;
    }));
    // The proxy's password, in its own field and in the URI's user information, and in the
    // client configuration it is copied into.
    const TcpProxyConfig proxy("http://u:" + secret + "@127.0.0.1:3128", "");
    // Had the password not been parsed out of the URI, the searches below would find nothing and
    // pass for the wrong reason.
    ASSERT_EQ(std::string(proxy.password), secret);
    EXPECT_FALSE(leftIn([&] { return proxy; }));
    EXPECT_FALSE(leftIn([&] {
        ClientConfiguration configuration;
        ApplyProxyToClientConfiguration(proxy, configuration);
        return configuration;
    }));

    // A record assigned over by one with a shorter password keeps no tail of the old one, in
    // the password or in the URI (which holds none: the text with it is made when asked for).
    const std::string password = "sEcReT-pw12";
    // The tail starts at the fourth character. A replacement password of one character overwrites
    // only the first bytes of the buffer, so the remainder would survive unless the assignment
    // wipes it.
    const std::string tail = password.substr(3);
    const TcpProxyConfig first("http://u:" + password + "@127.0.0.1:3128", "");
    const TcpProxyConfig second("http://u:x@127.0.0.1:3128", "");
    ASSERT_EQ(std::string(first.UriText()), "http://u:" + password + "@127.0.0.1:3128");
    EXPECT_EQ(first.uri.toString().find(password), std::string::npos);
    auto leftAfterReplacement = [&](auto make, auto replace) {
        using Record = std::invoke_result_t<decltype(make)>;
        alignas(Record) unsigned char storage[sizeof(Record)];
        Record* record = new (storage) Record(make());
        replace(*record);
        // The bytes are copied while the record is alive; after the destructor, its own wiping
        // would hide what the replacement left behind.
        const std::string bytes(reinterpret_cast<const char*>(storage), sizeof(storage));
        record->~Record();
        return bytes.find(tail) != std::string::npos;
    };
    EXPECT_FALSE(leftAfterReplacement([&] { return first; },
                                      [&](TcpProxyConfig& record) { record = second; }));
    // The second proxy is applied to a configuration that already holds the first, so the copied
    // password has to be wiped on overwriting as well.
    EXPECT_FALSE(leftAfterReplacement(
        [&] {
            ClientConfiguration configuration;
            ApplyProxyToClientConfiguration(first, configuration);
            return configuration;
        },
        [&](ClientConfiguration& record) { ApplyProxyToClientConfiguration(second, record); }));
}

TEST(ObjectStoreSettingsTest, ProbeObjectKeyUnderThePrefix)
{
    const std::string name = ".zelto_00000000-0000-0000-0000-000000000000";
    // An empty prefix adds no leading slash; otherwise exactly one slash joins prefix and name.
    EXPECT_EQ(ProbeObjectKey(""), name);
    EXPECT_EQ(ProbeObjectKey("team/files"), "team/files/" + name);
}

} // namespace ObjectStoreSettingsTestLocal
