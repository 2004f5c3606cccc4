#include "MetaStore/MetaStoreProxy/RemoteKeystoreSettings.h"

#include "Common/Tuple/TupleElement.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingValidationExceptions.h"

#include <gtest/gtest.h>

namespace RemoteKeystoreSettingsTestLocal {
namespace {

TEST(RemoteKeystoreSettingsTest, TheTimeLimitDefinition)
{
    const Config::SettingDefinitionList& definitions = Config::GetRemoteKeystoreSettings();
    ASSERT_EQ(definitions.size(), 1U);
    const Config::SettingDefinition& limit = definitions[0];
    EXPECT_EQ(limit.section, "RemoteKeystore");
    EXPECT_EQ(limit.name, "MetadataUpdatesTimeout");
    EXPECT_EQ(limit.GetValueType(), static_cast<std::uint8_t>(TupleElementType::UInt32));
    EXPECT_EQ(limit.GetDefaultSetting().AsUint32(), 60U);
    EXPECT_EQ(limit.properties.description,
              "File index sync request timeout. The default is 120 (2 min).");
    EXPECT_EQ(limit.properties.typeDescription,
              "The timeout value in seconds. Valid range: 1 - 300 sec (5 min).");
    EXPECT_EQ(limit.properties.effect, 0);
    EXPECT_EQ(limit.properties.edit, 1);
    EXPECT_EQ(limit.properties.level, 0);
    EXPECT_EQ(limit.properties.encryption, 4);
    EXPECT_EQ(limit.properties.scopes, 3);
    EXPECT_EQ(&Config::GetRemoteKeystoreSettings(), &definitions);

    for (const unsigned value : {1U, 60U, 300U})
    {
        EXPECT_EQ(limit.CreateSetting(value).AsUint32(), value);
    }
    for (const unsigned value : {0U, 301U, 4294967295U})
    {
        EXPECT_THROW(limit.CreateSetting(value), SettingValidationFailedException) << value;
    }
    // A value of another kind is refused too.
    EXPECT_FALSE(limit.properties.validator(TupleElement::FromUInt64(60)));
}

} // namespace
} // namespace RemoteKeystoreSettingsTestLocal
