#include "FileSystem/Common/ConfigRestHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/ThrownError.h"
#include "FileSystem/Common/FilespaceSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ConfigRestHelperTestLocal {

using Config::SettingDefinition;
using Config::SettingDefinitionList;

SettingDefinition Define(const std::string& section, const std::string& name,
                         const TupleElement& defaultValue, uint8_t edit = SettingDefinition::Yes,
                         Config::SettingValidator validator = {},
                         Config::SettingInputConverter inputConverter = {})
{
    return Config::MakeSettingEntry(
        {section, name},
        Config::SettingProperties(defaultValue, SettingDefinition::Immediate, edit,
                                  SettingDefinition::Basic, SettingDefinition::None,
                                  SettingDefinition::Local | SettingDefinition::Global, "", "",
                                  std::move(validator), std::move(inputConverter), {}));
}

// A handler's list: a path, a flag whose input conversion reads "true", a bounded number, a list,
// a setting nobody edits, a hub-only one, and the legacy limits with their counterparts.
const SettingDefinitionList& Definitions()
{
    static const auto list = [] {
        static const Tuple empty;
        SettingDefinitionList definitions = {
            Define("FileSystem", "RootPoint", TupleElement::FromString("")),
            Define("Test", "Flag", TupleElement::FromUInt32(0), SettingDefinition::Yes, {},
                   [](const std::string& text, const std::string&) {
                       return text == "true" ? std::string("1") : text;
                   }),
            Define("Test", "Below10", TupleElement::FromUInt32(0), SettingDefinition::Yes,
                   [](const TupleElement& value) { return value.ScalarAsUint64() < 10; }),
            Define("Test", "List", TupleElement::FromConstTuple(empty)),
            Define("Test", "Fixed", TupleElement::FromUInt32(0), SettingDefinition::No),
            Define("Test", "Hub", TupleElement::FromUInt32(0), SettingDefinition::HubOnly),
        };
        for (const auto* part :
             {&Config::GetLegacyFileSystemLimitSettings(), &Config::GetFilespaceConfigSettings()})
        {
            definitions.insert(definitions.end(), part->begin(), part->end());
        }
        return definitions;
    }();
    return list;
}

// The plain message of what the call threw as E; a test failure when it threw nothing.
template <typename E, typename Call>
std::string MessageOf(Call&& call)
{
    return CatchAs<E>(std::forward<Call>(call)).value_or(ThrownError{}).message;
}

std::vector<std::string> Describe(const Config::SettingList& settings)
{
    std::vector<std::string> lines;
    for (const auto& setting : settings)
    {
        lines.push_back(setting.GetFullName() + "=" + setting.ValueToString());
    }
    return lines;
}

std::vector<std::string> Describe(const ConfigParseErrorList& errors)
{
    std::vector<std::string> lines;
    for (const auto& [key, status] : errors)
    {
        EXPECT_EQ(status.state, 1) << key;
        EXPECT_FALSE(status.restartNeeded) << key;
        lines.push_back(key + " | " + status.message + " | " + status.identifier);
    }
    return lines;
}

TEST(ConfigRestHelperTest, ParseSettingsTurnsEachPairIntoASettingOrOneErrorEntry)
{
    struct Case
    {
        HttpParameters parameters;
        std::vector<std::string> settings;
        std::vector<std::string> counterparts;
        std::vector<std::string> errors;
    };
    const std::vector<Case> cases = {
        // Only the exactly spelled key names the mount root; a lower-case one is found but its
        // value is stored as sent.
        {{{"FileSystem.RootPoint", "/a/b/"}}, {"FileSystem.RootPoint=a/b"}, {}, {}},
        {{{"filesystem.rootpoint", "/a/b/"}}, {"FileSystem.RootPoint=/a/b/"}, {}, {}},
        // No input conversion on this path: "true" is no number, 1 is.
        {{{"Test.Flag", "true"}},
         {},
         {},
         {"Test.Flag | Invalid value! Numeric conversion failed for 'true'. | "
          "Setting.Validation.NonNumericValue"}},
        {{{"TEST.FLAG", "1"}}, {"Test.Flag=1"}, {}, {}},
        {{{"Test.Flag", "-0"}},
         {},
         {},
         {"Test.Flag | Invalid value! Negative values are not supported. | "
          "Setting.Validation.NegativeValue"}},
        {{{"Test.Below10", "10"}},
         {},
         {},
         {"Test.Below10 | Invalid value! Setting validation failed. | Setting.Validation.Generic"}},
        {{{"Test.List", "a"}},
         {},
         {},
         {"Test.List | Unsupported setting type: MultiString | Setting.Validation.Generic"}},
        // Good pairs of a request survive a bad one, in request order.
        {{{"Test.Below10", "3"}, {"Test.Missing", "1"}, {"Test.Flag", "0"}},
         {"Test.Below10=3", "Test.Flag=0"},
         {},
         {"Test.Missing | Invalid key Test.Missing | Setting.Validation.Generic"}},
        {{{"password", "secret"}, {"workspaceAccessToken", "t"}}, {}, {}, {}},
        // "Password" is a key like any other.
        {{{"Password", "x"}},
         {},
         {},
         {"Password | Invalid key Password | Setting.Validation.Generic"}},
        // A legacy limit also sets its counterpart, but only when spelled exactly.
        {{{"FileSystem.MaxFsSize", "4096"}},
         {"FileSystem.MaxFsSize=4096"},
         {"FilespaceConfig.dataLimit=4096"},
         {}},
        {{{"filesystem.maxfssize", "4096"}}, {"FileSystem.MaxFsSize=4096"}, {}, {}},
    };
    for (const auto& [parameters, settings, counterparts, errors] : cases)
    {
        SCOPED_TRACE(parameters.front().first + "=" + parameters.front().second);
        Config::SettingList parsed;
        Config::SettingList parsedCounterparts;
        ConfigParseErrorList parseErrors;
        ConfigRestHelper::ParseSettings(parameters, Definitions(), parsed, parsedCounterparts,
                                        parseErrors);
        EXPECT_EQ(Describe(parsed), settings);
        EXPECT_EQ(Describe(parsedCounterparts), counterparts);
        EXPECT_EQ(Describe(parseErrors), errors);
    }
}

TEST(ConfigRestHelperTest, AFailingCounterpartKeepsTheSettingAndAddsOneEntry)
{
    // The handler's list lacks the counterpart's definition.
    const SettingDefinitionList list = Config::GetLegacyFileSystemLimitSettings();
    Config::SettingList settings;
    Config::SettingList counterparts;
    ConfigParseErrorList errors;
    ConfigRestHelper::ParseSettings({{"FileSystem.MaxFsSize", "7"}}, list, settings, counterparts,
                                    errors);
    EXPECT_EQ(Describe(settings), std::vector<std::string>{"FileSystem.MaxFsSize=7"});
    EXPECT_TRUE(counterparts.empty());
    EXPECT_EQ(Describe(errors), std::vector<std::string>{"FileSystem.MaxFsSize | Invalid key "
                                                         "FilespaceConfig.dataLimit | "
                                                         "Setting.Validation.Generic"});
}

TEST(ConfigRestHelperTest, KeyChecksAndCanonicalSpelling)
{
    struct Case
    {
        HttpParameters parameters;
        // The refusal of ValidateKeys; empty when it passes.
        std::string refusal;
        // The full names GetCanonicalKeys returns, or its refusal.
        std::vector<std::string> canonical;
    };
    const std::vector<Case> cases = {
        {{}, "Missing keys.", {}},
        {{{"password", "p"}}, "", {}},
        {{{"filesystem.ROOTPOINT", ""}, {"workspaceAccessToken", "t"}, {"test.flag", "1"}},
         "",
         {"FileSystem.RootPoint", "Test.Flag"}},
        {{{"Test.Flag", "1"}, {"Test.Unknown", "1"}, {"Test.Fixed", "1"}},
         "Invalid key Test.Unknown",
         {"Invalid key Test.Unknown"}},
        // Known definitions that a client may not change.
        {{{"test.FIXED", "1"}}, "Invalid key test.FIXED", {"Test.Fixed"}},
        {{{"Test.Hub", "1"}}, "Invalid key Test.Hub", {"Test.Hub"}},
        // Only ASCII letters fold: "\xC3\x84" (Ä) is not "\xC3\xA4" (ä).
        {{{"Test.Fl\xC3\xA4g", "1"}},
         "Invalid key Test.Fl\xC3\xA4g",
         {"Invalid key Test.Fl\xC3\xA4g"}},
    };
    for (const auto& [parameters, refusal, canonical] : cases)
    {
        SCOPED_TRACE(refusal);
        const auto validate = [&] {
            ConfigRestHelper::ValidateKeys(parameters, Definitions(), Config::ConfigOrigin::Client);
        };
        if (refusal.empty())
        {
            EXPECT_NO_THROW(validate());
        }
        else if (parameters.empty())
        {
            EXPECT_EQ(MessageOf<InvalidArgumentException>(validate), refusal);
        }
        else
        {
            EXPECT_EQ(MessageOf<InvalidKeyException>(validate), refusal);
        }
        const auto canonicalKeys = [&] {
            return ConfigRestHelper::GetCanonicalKeys(parameters, Definitions());
        };
        if (!canonical.empty() && canonical.front().starts_with("Invalid key "))
        {
            EXPECT_EQ(std::vector<std::string>{MessageOf<InvalidKeyException>(canonicalKeys)},
                      canonical);
        }
        else
        {
            EXPECT_EQ(canonicalKeys(), canonical);
        }
    }
}

TEST(ConfigRestHelperTest, LookupFoldsOnlyAsciiAndTheFirstDefinitionWins)
{
    const SettingDefinitionList list = {
        Define("Test", "Dup", TupleElement::FromUInt32(0)),
        Define("TEST", "dup", TupleElement::FromString("")),
        Define("Test", "\xC3\x84", TupleElement::FromUInt32(0)),
    };
    const auto map = ConfigRestHelper::MakeDefinitionCIMap(list);
    EXPECT_EQ(map.size(), 2u);
    const auto found = ConfigRestHelper::FindDefinitionCI(map, "tEsT.dUp");
    EXPECT_EQ(found.section, "Test");
    EXPECT_EQ(found.name, "Dup");
    EXPECT_EQ(MessageOf<InvalidKeyException>(
                  [&] { ConfigRestHelper::FindDefinitionCI(map, "test.\xC3\xA4"); }),
              "Invalid key test.\xC3\xA4");

    // Bytes of 0x80 and above sort before every ASCII byte; a prefix comes first.
    const SettingNameCILess less;
    EXPECT_TRUE(less("a\x80", "aA"));
    EXPECT_TRUE(less("aB", "ac"));
    EXPECT_TRUE(less("ab", "ABC"));
    EXPECT_FALSE(less("AB", "ab"));
    EXPECT_FALSE(less("ab", "AB"));
}

} // namespace ConfigRestHelperTestLocal
