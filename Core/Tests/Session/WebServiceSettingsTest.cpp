#include "Session/WebServiceSettings.h"

#include "Common/Tuple/Tuple.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace WebServiceSettingsTestLocal {
namespace {

using Config::SettingDefinition;

TEST(WebServiceSettingsTest, OneHiddenUnencryptedGlobalTextDefaultingToEmpty)
{
    const Config::SettingDefinitionList& table = Config::GetWebServiceSettings();
    EXPECT_EQ(&Config::GetWebServiceSettings(), &table);
    ASSERT_EQ(table.size(), 1u);
    const SettingDefinition& url = table.front();
    EXPECT_EQ(url.section, "WebService");
    EXPECT_EQ(url.name, "Url");
    EXPECT_EQ(url.properties.description, "The URL of the WebService");
    EXPECT_EQ(url.properties.typeDescription, "An URL");
    EXPECT_EQ(url.properties.effect, SettingDefinition::Immediate);
    EXPECT_EQ(url.properties.edit, SettingDefinition::No);
    EXPECT_EQ(url.properties.level, 2);
    EXPECT_EQ(url.properties.encryption, 4);
    EXPECT_EQ(url.properties.scopes, 2);
    EXPECT_FALSE(url.properties.inputConverter);
    EXPECT_FALSE(url.properties.displayConverter);

    // A filespace that never set it reads the empty text.
    EXPECT_EQ(url.GetDefaultSetting().AsString(), "");

    // Any text is taken as it is, not checked for being an address; other kinds are refused.
    for (const std::string& text :
         {std::string(), std::string("https://ws.example"), std::string("not a url at all")})
    {
        EXPECT_EQ(url.CreateSetting(text).AsString(), text);
    }
    EXPECT_FALSE(url.properties.validator(MakeTuple(std::uint32_t{1}).Get(0)));
}

} // namespace
} // namespace WebServiceSettingsTestLocal
