/*
 * Checks two one-entry setting lists: their fixed properties, and which texts and typed values
 * they accept. Both tests run texts through Store, which converts, creates the setting and turns a
 * refusal into text, so one table can hold accepted and refused inputs side by side. The range
 * checks are then called directly with tuple elements, which lets a test pass a value of another
 * type.
 */
#include "FileSystem/Client/ExternalSettings.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "FileSystem/Client/ExternalFilesSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace ExternalSettingsTestLocal {

using Config::SettingDefinition;

// The stored value of a text passed through the input conversion, or "refused: <error>".
std::string Store(const SettingDefinition& definition, const std::string& text)
{
    try
    {
        // Conversion comes first, so validation sees the converted value: for the external files
        // switch "no" becomes 2 and is stored as "2".
        return definition.CreateSetting(definition.ConvertInput(text, "set")).ValueToString();
    }
    catch (const SettingValidationFailedException& error)
    {
        // A cast to a reference throws std::bad_cast when the error is no ExceptionWrapperBase, so
        // such an error fails the test instead of yielding an empty message.
        return std::string("refused: ") +
               dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
    }
}

const std::string Refused = "refused: Invalid value! Setting validation failed.";

TEST(ExternalSettingsTest, UpdateNotificationDefinition)
{
    // Must be an ASSERT: calling front() on an empty list is undefined.
    ASSERT_EQ(Config::GetExternalSettings().size(), 1u);
    const SettingDefinition& definition = Config::GetExternalSettings().front();
    EXPECT_EQ(definition.section + "." + definition.name, "External.UpdateNotification");
    EXPECT_EQ(definition.GetValueType(), static_cast<std::uint8_t>(TupleElementType::UInt32));
    EXPECT_EQ(definition.GetDefaultSetting().ValueToString(), "1");
    const auto& p = definition.properties;
    EXPECT_EQ(p.description, "Enable or disable notifications for new versions of Zelto.");
    EXPECT_EQ(p.typeDescription, "0 = disabled, 1 = enabled.");
    EXPECT_EQ((std::vector<int>{p.effect, p.edit, p.level, p.encryption, p.scopes}),
              (std::vector<int>{0, 1, 0, 1, 3}));
    EXPECT_FALSE(p.inputConverter);
    EXPECT_FALSE(p.displayConverter);

    // No input conversion: words are not numbers here.
    const struct
    {
        // 4294967295 is the largest unsigned 32-bit number, so it still converts and it is the
        // validation that refuses it. "true" already fails in the conversion, hence the other
        // message.
        std::string text;
        std::string stored;
    } cases[] = {{"0", "0"},
                 {"1", "1"},
                 {"2", Refused},
                 {"4294967295", Refused},
                 {"true", "refused: Invalid value! Numeric "
                          "conversion failed for 'true'."}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(Store(definition, c.text), c.stored) << c.text;
    }
    EXPECT_TRUE(IsUpdateNotificationValue(MakeTuple(std::uint32_t{1}).Get(0)));
    EXPECT_FALSE(IsUpdateNotificationValue(MakeTuple(std::uint32_t{2}).Get(0)));
    // 0 is an allowed value, so only its 64-bit type makes this one fail.
    EXPECT_FALSE(IsUpdateNotificationValue(MakeTuple(std::uint64_t{0}).Get(0)));
    EXPECT_FALSE(IsUpdateNotificationValue(MakeTuple(std::string("1")).Get(0)));
}

TEST(ExternalSettingsTest, ExternalFilesSwitchKeepsOnceEnabledApart)
{
    ASSERT_EQ(Config::GetExternalFilesSettings().size(), 1u);
    const SettingDefinition& definition = Config::GetExternalFilesSettings().front();
    EXPECT_EQ(definition.section + "." + definition.name, "FileSystem.ExternalFilesEnabled");
    EXPECT_EQ(definition.GetValueType(), static_cast<std::uint8_t>(TupleElementType::UInt32));
    // Never set reads as disabled.
    EXPECT_EQ(definition.GetDefaultSetting().ValueToString(), "0");
    const auto& p = definition.properties;
    EXPECT_EQ(p.description, "Enable external files integration");
    EXPECT_EQ(p.typeDescription, "0 - Unset(Disabled), 1 - Enabled, 2 - Disabled(was enabled)");
    EXPECT_EQ((std::vector<int>{p.effect, p.edit, p.level, p.encryption, p.scopes}),
              (std::vector<int>{0, 3, 2, 4, 2}));
    EXPECT_FALSE(p.displayConverter);

    const struct
    {
        // A typed "0" is stored as 2, so among these texts none leads back to 0, the never-set
        // state.
        std::string text;
        std::string stored;
    } cases[] = {
        {"true", "1"},
        {"YES", "1"},
        {"1", "1"},
        {"False", "2"},
        {"no", "2"},
        {"0", "2"},
        {"2", "2"},
        {"3", Refused},
        {"on", "refused: Invalid value! Numeric conversion failed for 'on'."},
    };
    // "3" converts but is out of range; "on" is not one of the known words, so it is read as a
    // number and fails there.
    for (const auto& c : cases)
    {
        EXPECT_EQ(Store(definition, c.text), c.stored) << c.text;
    }
    // The validator alone: below 3 and of the unsigned 32-bit type only.
    EXPECT_TRUE(p.validator(MakeTuple(std::uint32_t{0}).Get(0)));
    EXPECT_TRUE(p.validator(MakeTuple(std::uint32_t{2}).Get(0)));
    EXPECT_FALSE(p.validator(MakeTuple(std::uint32_t{3}).Get(0)));
    // 1 is in range; the 64-bit type alone is refused.
    EXPECT_FALSE(p.validator(MakeTuple(std::uint64_t{1}).Get(0)));
}

} // namespace ExternalSettingsTestLocal
