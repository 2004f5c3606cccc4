/*
 * Pins down the definitions of the object store credential settings, which exist in two tables:
 * one for filespace versions below 7 and one from 7 on. The first test compares both tables field
 * by field and checks that the client's settings builder registers the table that fits the
 * version. The second loads the current table into a running configuration manager and shows that
 * an administrator cannot set these values. A change to a description, an encryption value or the
 * version limit has to be made here as well.
 */
#include "FileSystem/Common/ObjectStoreCredentialSettings.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ConfigManager/ConfigManagerFixture.h"
#include "FileSystem/Client/ClientSettingsBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ObjectStoreCredentialSettingsTestLocal {

using Def = Config::SettingDefinition;

// The columns in which the definitions differ from each other. The properties that all of them
// share are compared with constants inside the loop.
struct Expected
{
    const char* name;
    const char* description;
    std::uint8_t encryption;
};

// The four definitions of each version range, and the builder registering the one that fits.
TEST(ObjectStoreCredentialSettingsTest, EachVersionRangeHasItsTableAndTheClientRegistersIt)
{
    // The two tables agree in names and order. They differ in the encryption value of all four
    // settings and in the description of the first two; the server-side descriptions are the same.
    const std::vector<Expected> current = {
        {"accessKeyId", "ObjectStore: AccessKeyID, client-and-server encrypted", 2},
        {"secretKey", "ObjectStore: SecretKey, client-and-server encrypted", 2},
        {"serverAccessKeyId", "ObjectStore: AccessKeyID, server side encrypted", 5},
        {"serverSecretKey", "ObjectStore: SecretKey, server side encrypted", 5}};
    const std::vector<Expected> legacy = {
        {"accessKeyId", "ObjectStore: AccessKeyID, client side encrypted", 4},
        {"secretKey", "ObjectStore: SecretKey, client side encrypted", 4},
        {"serverAccessKeyId", "ObjectStore: AccessKeyID, server side encrypted", 4},
        {"serverSecretKey", "ObjectStore: SecretKey, server side encrypted", 4}};
    // 6 and 7 sit on either side of the limit, so moving it by one version fails here; 3 and 11
    // lie further inside each range.
    for (const std::uint16_t version : {3, 6, 7, 11})
    {
        SCOPED_TRACE(version);
        const std::vector<Expected>& expected = version < 7 ? legacy : current;
        const Config::SettingDefinitionList& list =
            Config::GetObjectStoreCredentialSettings(FilespaceVersion(version));
        // Compares addresses, not contents: the lookup by version must return a reference to one
        // of the two tables and not a copy of it.
        EXPECT_EQ(&list, version < 7 ? &Config::GetObjectStoreCredentialSettingsV6()
                                     : &Config::GetObjectStoreCredentialSettings());
        Config::ClientSettingsBuilder builder;
        // Shows that the builder starts without the definition, so the one found further down
        // comes from the registration call.
        EXPECT_FALSE(builder.HasDefinition("FilespaceConfig.accessKeyId"));
        builder.RegisterDefinitionsForVersion(FilespaceVersion(version));
        // Stops the test on a different size, since the loop uses the same index for both lists.
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i)
        {
            const Def& definition = list[i];
            SCOPED_TRACE(expected[i].name);
            EXPECT_EQ(definition.section, "FilespaceConfig");
            EXPECT_EQ(definition.name, expected[i].name);
            EXPECT_EQ(definition.properties.description, expected[i].description);
            EXPECT_EQ(definition.properties.encryption, expected[i].encryption);
            EXPECT_EQ(definition.properties.effect, 0);
            EXPECT_EQ(definition.properties.edit, Def::No);
            EXPECT_EQ(definition.properties.level, 2);
            EXPECT_EQ(definition.properties.scopes, Def::Global);
            EXPECT_EQ(definition.properties.typeDescription, "");
            // No validator or converter is attached, so a stored credential is neither checked nor
            // reshaped by its definition.
            EXPECT_FALSE(definition.properties.validator);
            EXPECT_FALSE(definition.properties.inputConverter);
            EXPECT_FALSE(definition.properties.displayConverter);
            EXPECT_EQ(definition.GetDefaultSetting().AsString(), "");
            // The builder finds a definition by its full name, section and name joined by a dot.
            // Description and encryption are enough to tell which table was registered.
            const Def& registered =
                builder.GetDefinition(std::string("FilespaceConfig.") + expected[i].name);
            EXPECT_EQ(registered.properties.description, expected[i].description);
            EXPECT_EQ(registered.properties.encryption, expected[i].encryption);
        }
    }
}

// A suite of its own because refusing an edit takes a running configuration manager, while the
// comparison of the tables needs none.
class ObjectStoreCredentialSettingsEditTest : public ConfigManagerTest::ConfigManagerFixture
{};

// Nothing stored reads as empty texts; nobody sets the credentials from outside, not even an
// administrator, and the refusal stores nothing.
TEST_F(ObjectStoreCredentialSettingsEditTest, CredentialsReadEmptyAndAreNotEditable)
{
    // Without the definitions the manager would not know the settings, and the refusal below could
    // not be the one for a setting that is known but not editable.
    Call(&ConfigManagerBase::AddDefinitions, Config::GetObjectStoreCredentialSettings());
    for (const Def& definition : Config::GetObjectStoreCredentialSettings())
    {
        SCOPED_TRACE(definition.name);
        EXPECT_EQ(Effective(definition.section, definition.name), "");
        const std::string fullName = definition.section + "." + definition.name;
        try
        {
            Call(&ConfigManagerBase::SetGlobalConfig,
                 Config::SettingList{Config::Setting(fullName, "AKIAOUTSIDE")},
                 ConfigManagerBase::CallerKind::Administrator);
            ADD_FAILURE() << "stored";
        }
        catch (const ExceptionWrapperBase& error)
        {
            // The message is compared as a whole, so a refusal for another reason, such as an
            // unknown setting, does not pass for this one.
            EXPECT_EQ(std::string(error.GetWhat()),
                      "The setting " + fullName + " is not editable.");
        }
        EXPECT_EQ(Effective(definition.section, definition.name), "");
    }
}

} // namespace ObjectStoreCredentialSettingsTestLocal
