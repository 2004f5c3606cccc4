/*
 * Checks the Azure signing code and the account coordinates without sending a request. The first
 * tests build the canonical resource and the string to sign from hand-made requests and compare
 * them character by character, since one wrong byte makes the service reject the signature. The
 * account SAS test signs the expected text itself and compares the result. The remaining tests
 * cover which endpoints, account names and keys are accepted, and how emulator settings fall back
 * to their defaults.
 */
#include "ObjectStore/AzureStore/AzureSharedKey.h"

#include "Common/BasicTypes/Exceptions.h"
#include "ObjectStore/AzureStore/AzureBlobClient.h"
#include "ObjectStore/AzureStore/AzureEmulatorSettings.h"
#include "ObjectStore/S3Store/SigV4Signer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace AzureSharedKeyTestLocal {

using Pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace AzureSharedKeyTestLocal

using AzureSharedKeyTestLocal::Pairs;

// The canonicalised resources of the Shared Key documentation.
TEST(AzureSharedKeyTest, CanonicalizedResourceMatchesTheDocumentedExamples)
{
    // path and query go in as the request has them; expected is the complete text, with newlines
    // as separators and none at the end.
    struct Case
    {
        std::string path;
        Pairs query;
        std::string expected;
    };
    // The result is a slash, the account and the path, then one line per parameter sorted by name.
    // In the second case the three include values are sorted as well and joined with commas on one
    // line. The path keeps its percent encoding, while query values appear undecorated, as "A/b c"
    // does.
    const std::vector<Case> cases = {
        {"/mycontainer",
         {{"restype", "container"}, {"comp", "metadata"}},
         "/myaccount/mycontainer\ncomp:metadata\nrestype:container"},
        {"/container",
         {{"restype", "container"},
          {"comp", "list"},
          {"include", "snapshots"},
          {"include", "metadata"},
          {"include", "uncommittedblobs"}},
         "/myaccount/container\ncomp:list\ninclude:metadata,snapshots,uncommittedblobs\n"
         "restype:container"},
        {"/mycontainer/myblob", {}, "/myaccount/mycontainer/myblob"},
        // Parameter names compare without letter case; values keep theirs.
        {"/c/a%20b", {{"Prefix", "A/b c"}}, "/myaccount/c/a%20b\nprefix:A/b c"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(CanonicalizedResource("myaccount", c.path, c.query), c.expected) << c.path;
    }
}

TEST(AzureSharedKeyTest, StringToSignMatchesTheDocumentedExample)
{
    // Accept is among the headers but must not show up in the signed text, and X-Ms-Date must come
    // out in lower case and sorted before x-ms-version.
    AzureSignedRequest request;
    request.method = "GET";
    request.headers = {{"x-ms-version", "2009-09-19"},
                       {"X-Ms-Date", "Sun, 11 Oct 2009 21:49:13 GMT"},
                       {"Accept", "*/*"}};
    // The path already begins with the account name, as it does when the account is part of the
    // URL path. The account is still put in front, which is why it appears twice in the expected
    // text.
    request.encodedPath = "/myaccount/mycontainer";
    request.query = {{"restype", "container"}, {"comp", "metadata"}, {"timeout", "20"}};
    // The method is followed by eleven lines for the standard headers. A header that is absent
    // still takes up its empty line, so the positions never shift.
    EXPECT_EQ(SharedKeyStringToSign("myaccount", request),
              "GET\n\n\n\n\n\n\n\n\n\n\n\n"
              "x-ms-date:Sun, 11 Oct 2009 21:49:13 GMT\nx-ms-version:2009-09-19\n"
              "/myaccount/myaccount/mycontainer\ncomp:metadata\nrestype:container\ntimeout:20");

    // The standard headers in their places; a length of 0 signs as empty; x-ms- values unfolded.
    AzureSignedRequest put;
    put.method = "PUT";
    put.headers = {{"Content-Length", "0"},     {"Content-Type", "text/plain"},
                   {"Range", "bytes=0-9"},      {"If-Match", "\"e\""},
                   {"x-ms-meta-a", "  x   y "}, {"x-ms-blob-type", "BlockBlob"}};
    put.encodedPath = "/c/b";
    // Content-Type, If-Match and Range land on their fixed lines whatever order they were given
    // in. The value "  x   y " is trimmed and its inner run of blanks shrinks to one, giving "x
    // y".
    EXPECT_EQ(SharedKeyStringToSign("acc", put),
              "PUT\n\n\n\n\ntext/plain\n\n\n\"e\"\n\n\nbytes=0-9\n"
              "x-ms-blob-type:BlockBlob\nx-ms-meta-a:x y\n/acc/c/b");
    // Index 0 is Content-Length in the list above, so that list's order matters here. A length
    // other than 0 is signed as its digits, on the fourth line.
    put.headers[0].second = "10";
    EXPECT_EQ(SharedKeyStringToSign("acc", put).substr(0, 10), "PUT\n\n\n10\n\n");
}

TEST(AzureSharedKeyTest, AccountSasCarriesThePolicyAndASignature)
{
    const AzureSharedKey key("devstoreaccount1", AzureEmulatorSettings().accountKey);
    AzureAccountSasPolicy policy;
    // A fixed expiry makes the whole token predictable except for its signature.
    policy.expiry = std::chrono::system_clock::from_time_t(4102444800); // 2100-01-01
    const std::string sas = key.AccountSas(policy);
    // rfind with position 0 only matches at the start, so this tests for a prefix. Colons and the
    // comma are percent-encoded in the token.
    EXPECT_EQ(sas.rfind("sv=2018-03-28&ss=b&srt=o&sp=rc&se=2100-01-01T00%3A00%3A00Z&"
                        "spr=https%2Chttp&sig=",
                        0),
              0u)
        << sas;
    // The signed text holds the same values unencoded, in a fixed order, with empty lines for the
    // fields that are not set and a newline after the last one.
    const std::string stringToSign =
        "devstoreaccount1\nrc\nb\no\n\n2100-01-01T00:00:00Z\n\nhttps,http\n2018-03-28\n";
    // The 5 skips the characters of "&sig=". The signature is base64 and may contain characters
    // with a meaning in a query, so the encoded form is compared.
    EXPECT_EQ(sas.substr(sas.find("&sig=") + 5), UriEncode(key.Sign(stringToSign), false));
}

TEST(AzureSharedKeyTest, AccountsRefuseWhatWouldSendTheRequestElsewhere)
{
    const std::string key = AzureEmulatorSettings().accountKey;
    // Loopback hosts with an explicit port are accepted: localhost, the IPv6 loopback and
    // addresses that begin with 127, not only 127.0.0.1.
    for (const std::string endpoint :
         {"http://127.0.0.1:10000", "https://127.3.4.5:1", "http://localhost:80", "http://[::1]:9"})
    {
        AzureEmulatorSettings settings;
        settings.endpoint = endpoint;
        EXPECT_NO_THROW(AzureStorageAccount::ForEmulator(settings)) << endpoint;
    }
    // The host must really be loopback: 127.0.0.1.example.com only starts like one, and user@ puts
    // other text before the host. Another scheme or a missing port is refused too.
    for (const std::string endpoint :
         {"http://10.0.0.1:10000", "http://127.0.0.1.example.com:80", "ftp://127.0.0.1:21",
          "http://127.0.0.1", "http://user@127.0.0.1:80", "http://128.0.0.1:80", ""})
    {
        AzureEmulatorSettings settings;
        settings.endpoint = endpoint;
        EXPECT_THROW(AzureStorageAccount::ForEmulator(settings), InvalidArgumentException)
            << endpoint;
    }

    const auto account = AzureStorageAccount::ForAccount("acc1", key, "", true);
    EXPECT_EQ(account.BlobEndpoint(), "https://acc1.blob.core.windows.net");
    // The suffix may carry a port, and "blob." goes between the account and the suffix. The final
    // argument chooses between https and http.
    EXPECT_EQ(AzureStorageAccount::ForAccount("acc1", key, "localhost:99", false).BlobEndpoint(),
              "http://acc1.blob.localhost:99");
    // The account and the suffix are joined into a host name, so neither may contain characters
    // that end or split it: a slash, an at sign, a port that is not a number, or a dot or capital
    // letter in the account.
    for (const auto& [name, suffix] :
         std::vector<std::pair<std::string, std::string>>{{"acc1", "example.com/x"},
                                                          {"acc1", "example.com@evil"},
                                                          {"acc1", "example.com:99x"},
                                                          {"Acc1", "example.com"},
                                                          {"a.b", "example.com"},
                                                          {"", "example.com"}})
    {
        EXPECT_THROW(AzureStorageAccount::ForAccount(name, key, suffix, true),
                     InvalidArgumentException)
            << name << " " << suffix;
    }
    // A key that does not decode is refused without being quoted.
    try
    {
        // An asterisk does not belong to the base64 alphabet, so decoding fails.
        AzureStorageAccount::ForAccount("acc1", "not*base64*secret", "", true);
        FAIL();
    }
    catch (const InvalidArgumentException& e)
    {
        EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos);
    }
}

TEST(AzureSharedKeyTest, EmulatorCoordinatesAreSettingsWithThePublishedDefaults)
{
    const AzureEmulatorSettings published;
    Config::SettingList defaults;
    for (const auto& definition : Config::GetAzureEmulatorSettings())
    {
        // Collects the default of each registered setting, as a configuration without changes
        // would supply them.
        defaults.push_back(definition.GetDefaultSetting());
    }
    // The defaults exist twice, in the struct and in the setting definitions. Comparing them field
    // by field keeps the two from drifting apart.
    const AzureEmulatorSettings read = ReadAzureEmulatorSettings(defaults);
    EXPECT_EQ(read.endpoint, published.endpoint);
    EXPECT_EQ(read.accountName, published.accountName);
    EXPECT_EQ(read.accountKey, published.accountKey);
    EXPECT_EQ(read.endpoint, "http://127.0.0.1:10000");

    // Only the endpoint is overridden. The second setting has the right last name but another
    // section, so the account name must stay at its default.
    const AzureEmulatorSettings changed = ReadAzureEmulatorSettings(
        {Config::Setting("AzureEmulator.Endpoint", std::string("http://localhost:10100")),
         Config::Setting("Other.AccountName", std::string("ignored"))});
    EXPECT_EQ(changed.endpoint, "http://localhost:10100");
    EXPECT_EQ(changed.accountName, published.accountName);
}
