/*
 * Runs the password rules from declared setting to refusal text: a definition is found by name,
 * makes a validated setting, the setting is applied to a rules object, and a password is checked
 * against it. A refusal is thrown, and a helper reduces it to its message, with an empty text for
 * a pass. The tables compare whole messages and so fix the order and wording of the parts as well
 * as the verdict. A rules object starts from the defaults, so a test names just the settings that
 * differ.
 */
#include "FileSystem/Auth/V6/PasswordComplexity.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "FileSystem/Auth/V6/PasswordComplexitySettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace PasswordComplexityTestLocal {

// Matches the exact, case-sensitive name and returns a reference into the shared list, not a copy.
// An unknown name throws, so a misspelt setting fails the test instead of being skipped.
const Config::SettingDefinition& Definition(const std::string& name)
{
    for (const Config::SettingDefinition& definition : Config::GetPasswordComplexitySettings())
    {
        if (definition.name == name)
        {
            return definition;
        }
    }
    throw std::logic_error("no definition " + name);
}

// CreateSetting runs the range validator first, so an out-of-range value throws before the rules
// are touched.
void Apply(Auth::V6::PasswordComplexity& rules, const std::string& name, unsigned int value)
{
    rules.ApplySetting(name, Definition(name).CreateSetting(value));
}

// The message of the refusal, or "" when the password passes.
std::string Refusal(const Auth::V6::PasswordComplexity& rules, const std::string& user,
                    const std::string& password)
{
    try
    {
        // The iterator pair passes the full length, so non-ASCII and zero bytes reach the check.
        rules.ValidatePasswordComplexity(user, SecureString(password.begin(), password.end()));
    }
    catch (const InvalidArgumentException& error)
    {
        // The pointer cast gives null for an exception without the wrapper, and what() is used
        // then; a cast to a reference would throw std::bad_cast instead.
        const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error);
        return wrapper != nullptr ? wrapper->GetWhat() : error.what();
    }
    return "";
}

const std::string Opening = "The given password should contain at least";

TEST(PasswordComplexityTest, SettingsListAndDefaults)
{
    const Config::SettingDefinitionList& list = Config::GetPasswordComplexitySettings();
    // ASSERT, not EXPECT: the loop indexes two five-element arrays by the list's size, and a
    // longer list would read past their end.
    ASSERT_EQ(5u, list.size());
    const char* names[] = {"MinimumLength", "DifferentCaseRequired", "DigitRequired",
                           "SpecialCharacterRequired", "NotContainUsername"};
    // Same order as the names: the length, then four flags. The special-character rule is the one
    // that starts switched off.
    const unsigned defaults[] = {8, 1, 1, 0, 1};
    for (std::size_t index = 0; index < list.size(); ++index)
    {
        EXPECT_EQ("PasswordComplexity", list[index].section);
        EXPECT_EQ(names[index], list[index].name);
        EXPECT_EQ(defaults[index], list[index].GetDefaultSetting().AsUint32());
        EXPECT_EQ(Config::SettingDefinition::Immediate, list[index].properties.effect);
        EXPECT_EQ(Config::SettingDefinition::Admin, list[index].properties.edit);
        EXPECT_EQ(Config::SettingDefinition::Global, list[index].properties.scopes);
        EXPECT_EQ(1, list[index].properties.encryption);
    }
    // The second call must give the same object, since Definition returns references into it.
    EXPECT_EQ(&list, &Config::GetPasswordComplexitySettings());

    const Auth::V6::PasswordComplexity rules;
    EXPECT_EQ(8u, rules.GetMinimumLength());
    // Equality of the whole mask also shows that the special-character bit is clear, in line with
    // its default of 0.
    EXPECT_EQ(Auth::V6::PasswordComplexity::DifferentCase | Auth::V6::PasswordComplexity::Digit |
                  Auth::V6::PasswordComplexity::NotContainUsername,
              rules.GetRequirements());
}

TEST(PasswordComplexityTest, ValidatorsRefuseValuesOutOfRange)
{
    // 64 is the largest length accepted: 65 is refused, and so is 0. A flag refuses 2.
    EXPECT_THROW(Definition("MinimumLength").CreateSetting(0u), SettingValidationFailedException);
    EXPECT_THROW(Definition("MinimumLength").CreateSetting(65u), SettingValidationFailedException);
    EXPECT_NO_THROW(Definition("MinimumLength").CreateSetting(64u));
    EXPECT_THROW(Definition("DigitRequired").CreateSetting(2u), SettingValidationFailedException);
}

TEST(PasswordComplexityTest, MessageTable)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<std::string, unsigned>> settings;
        std::string user;
        std::string password;
        std::string message;
    };
    // Missing parts are named in a fixed order: length, uppercase, lowercase, digit, special
    // character, then the sentence on the user name. "Abcdefgh" has eight characters and both
    // cases, so just the digit is named. "x1aLICEyZ" meets all of these but contains alice once
    // case is ignored.
    const Case cases[] = {
        {"valid", {}, "alice", "Corr3ct horse", ""},
        {"empty password",
         {},
         "alice",
         "",
         Opening + " 8 characters, one uppercase character, one lowercase character, one digit."},
        {"empty password, special required",
         {{"SpecialCharacterRequired", 1}},
         "alice",
         "",
         Opening + " 8 characters, one uppercase character, one lowercase character, one digit, "
                   "one special character."},
        {"only the digit missing", {}, "alice", "Abcdefgh", Opening + " one digit."},
        {"only the user name present",
         {},
         "alice",
         "x1aLICEyZ",
         "The given password should not contain the username."},
        {"every rule broken",
         {{"SpecialCharacterRequired", 1}},
         "\xe4\xb8\xad",
         "\xe4\xb8\xad\xe6\x96\x87",
         Opening + " 8 characters, one uppercase character, one lowercase character, one digit, "
                   "one special character. It should also not contain the username."},
        {"minimum 12, all else there",
         {{"MinimumLength", 12}},
         "alice",
         "Ab1!xyz",
         Opening + " 12 characters."},
        {"case rule off",
         {{"DifferentCaseRequired", 0}},
         "bob",
         "abc",
         Opening + " 8 characters, one digit."},
        {"special characters count, space included",
         {{"SpecialCharacterRequired", 1}},
         "bob",
         "Abcdefg1 ",
         ""},
        {"caseless characters fail both case rules",
         {},
         "bob",
         "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 12345",
         Opening + " one uppercase character, one lowercase character."},
        {"a title-case letter is neither case",
         {},
         "bob",
         "\xc7\x85"
         "bcdefg1",
         Opening + " one uppercase character."},
        {"non-ASCII digit and dash count as neither",
         {{"SpecialCharacterRequired", 1}},
         "bob",
         "Abcdefg\xd9\xa3\xe2\x80\x93",
         Opening + " one digit, one special character."},
        {"unknown setting name changes nothing",
         {{"minimumlength", 1}},
         "bob",
         "Abc1",
         Opening + " 8 characters."},
    };
    for (const Case& item : cases)
    {
        // A new object for each row, so no setting carries over to the next.
        Auth::V6::PasswordComplexity rules;
        for (const auto& [name, value] : item.settings)
        {
            // Definition would throw for this name, so the setting is made under the right name
            // and applied under the wrong one. Had it counted, the minimum would be 1 and "Abc1"
            // would pass; the refusal shows that it is still 8.
            if (name == "minimumlength")
            {
                rules.ApplySetting(name, Definition("MinimumLength").CreateSetting(value));
                continue;
            }
            Apply(rules, name, value);
        }
        EXPECT_EQ(item.message, Refusal(rules, item.user, item.password)) << item.what;
    }
}

TEST(PasswordComplexityTest, LengthCountsCodePoints)
{
    Auth::V6::PasswordComplexity rules;
    // Leaves the length as the sole active rule, special characters being off by default.
    for (const char* rule : {"DifferentCaseRequired", "DigitRequired", "NotContainUsername"})
    {
        Apply(rules, rule, 0);
    }
    std::string eight;
    for (int index = 0; index < 8; ++index)
    {
        eight += "\xc3\xa4"; // eight two-byte letters: 16 bytes
    }
    EXPECT_EQ("", Refusal(rules, "bob", eight));
    // Dropping two bytes removes one letter: seven letters remain in 14 bytes. A byte count would
    // accept them.
    EXPECT_EQ(Opening + " 8 characters.", Refusal(rules, "bob", eight.substr(2)));
    // An ill-formed byte counts as one character.
    EXPECT_EQ("", Refusal(rules, "bob",
                          "\xff"
                          "abcdefg"));
    // The same seven letters without the ill-formed byte are too short, so that byte was the
    // eighth character.
    EXPECT_EQ(Opening + " 8 characters.", Refusal(rules, "bob", "abcdefg"));
}

TEST(PasswordComplexityTest, RefusalIsLoggedWithoutThePassword)
{
    // Has to exist before the refusal, so that the log line is written while it captures.
    const LogCapture capture;
    const Auth::V6::PasswordComplexity rules;
    // Eleven lower-case letters meet the length and lowercase rules, miss uppercase and digit, and
    // contain the user name.
    EXPECT_NE("", Refusal(rules, "alice", "secretalice"));
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Password validation failed. " + Opening +
                                                      " one uppercase character, one digit. It "
                                                      "should also not contain the username."));
    // Searches each captured record, not just the error line, so the password may not show up at
    // another level either.
    for (const LogCapture::Record& record : capture.GetRecords())
    {
        EXPECT_EQ(std::string::npos, record.text.find("secretalice")) << record.text;
    }
}

} // namespace PasswordComplexityTestLocal
