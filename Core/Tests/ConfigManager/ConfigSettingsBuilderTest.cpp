#include "ConfigManager/ConfigSettingsBuilder.h"

#include "Common/BasicTypes/Exceptions.h"
#include "ThrownError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace ConfigSettingsBuilderTestLocal {

using namespace Config;

namespace {

SettingDefinition MakeDefinition(const std::string& section, const std::string& name,
                                 const std::string& defaultText)
{
    return MakeSettingEntry({section, name},
                            SettingProperties(TupleElement::FromString(defaultText), 0, 1, 0, 1, 3,
                                              "", "", {}, {}, {}));
}

std::vector<std::string> FullNames(const SettingList& settings)
{
    std::vector<std::string> names;
    for (const auto& setting : settings)
    {
        names.push_back(setting.GetFullName());
    }
    return names;
}

class ConfigSettingsBuilderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        builder.AddDefinitions({
            MakeDefinition("FileStore", "MemCacheSize", "m"),
            MakeDefinition("FileStore", "BlockCount", "b"),
            MakeDefinition("A.Dotted", "Name", "d"),
            MakeDefinition("Corvelle", "Location", "c"),
        });
    }

    ConfigSettingsBuilder builder;
};

} // namespace

TEST_F(ConfigSettingsBuilderTest, LookupIgnoresLetterCaseAndKeepsTheDeclaredCase)
{
    for (const auto* fullName : {"filestore.memcachesize", "FILESTORE.MEMCACHESIZE",
                                 "FileStore.MemCacheSize", "a.dotted.NAME"})
    {
        EXPECT_TRUE(builder.HasDefinition(fullName)) << fullName;
        EXPECT_NO_THROW(builder.GetDefinition(fullName)) << fullName;
    }
    const auto& definition = builder.GetDefinition("filestore.memcachesize");
    EXPECT_EQ(definition.section, "FileStore");
    EXPECT_EQ(definition.name, "MemCacheSize");
    EXPECT_EQ(&builder.FindDefinition("FILESTORE", "memCacheSize"), &definition);
    EXPECT_TRUE(builder.HasDefinition("a.DOTTED", "name"));
    EXPECT_FALSE(builder.HasDefinition("FileStore", "MemCache"));
    EXPECT_FALSE(builder.HasDefinition("FileStoreMemCacheSize"));
}

TEST_F(ConfigSettingsBuilderTest, MissingDefinitionNamesTheKeyAsPassed)
{
    const auto error =
        CatchAs<InvalidKeyException>([this] { builder.GetDefinition("FileStore.NoSuchThing"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Invalid key FileStore.NoSuchThing");
    const auto joined =
        CatchAs<InvalidKeyException>([this] { builder.FindDefinition("No", "Such"); });
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->message, "Invalid key No.Such");
}

TEST_F(ConfigSettingsBuilderTest, LastDefinitionOfANameWins)
{
    builder.AddDefinitions({MakeDefinition("filestore", "MEMCACHESIZE", "first"),
                            MakeDefinition("FILESTORE", "memcachesize", "second")});
    EXPECT_EQ(builder.GetDefinitions().size(), 4u);
    const auto& definition = builder.GetDefinition("FileStore.MemCacheSize");
    EXPECT_EQ(definition.section, "FILESTORE");
    EXPECT_EQ(definition.name, "memcachesize");
    EXPECT_EQ(definition.GetDefaultSetting().ValueToString(), "second");
}

TEST_F(ConfigSettingsBuilderTest, DefaultSettingsBySectionInKeyOrder)
{
    EXPECT_EQ(FullNames(builder.GetDefaultSettings("")),
              (std::vector<std::string>{"A.Dotted.Name", "Corvelle.Location",
                                        "FileStore.BlockCount", "FileStore.MemCacheSize"}));
    EXPECT_EQ(FullNames(builder.GetDefaultSettings("FileStore")),
              (std::vector<std::string>{"FileStore.BlockCount", "FileStore.MemCacheSize"}));
    EXPECT_TRUE(builder.GetDefaultSettings("filestore").empty());
    EXPECT_TRUE(builder.GetDefaultSettings("A").empty());
    const auto dotted = builder.GetDefaultSettings("A.Dotted");
    ASSERT_EQ(dotted.size(), 1u);
    EXPECT_EQ(dotted.front().section, "A.Dotted");
    EXPECT_EQ(dotted.front().ValueToString(), "d");
}

TEST(ConfigSettingsBuilderBaseTest, VersionRegistrationBelongsToDerivedBuilders)
{
    ConfigSettingsBuilder builder;
    EXPECT_TRUE(builder.GetDefinitions().empty());
    const auto error = CatchAs<NotImplementedException>(
        [&] { builder.RegisterDefinitionsForVersion(FilespaceVersion::V3); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message,
              "Version specific definitions must be registered per server and client");
}

} // namespace ConfigSettingsBuilderTestLocal
