#include "FileSystem/Common/ConfigRestHelper.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/ThrownError.h"
#include "FileSystem/Common/FilespaceSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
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
        // Whatever the key's letter case, the limit and its copy change together.
        {{{"filesystem.maxfssize", "4096"}},
         {"FileSystem.MaxFsSize=4096"},
         {"FilespaceConfig.dataLimit=4096"},
         {}},
        {{{"FILESYSTEM.MAXSTORAGESIZE", "9"}, {"fileSystem.maxFsEntries", "8"}},
         {"FileSystem.MaxStorageSize=9", "FileSystem.MaxFsEntries=8"},
         {"FilespaceConfig.storageLimit=9", "FilespaceConfig.entriesLimit=8"},
         {}},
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

// The document without the whitespace between its tokens, so that members, their order and
// nesting are compared and the library's layout is not.
std::string Compact(const std::string& document)
{
    std::string compact;
    bool inString = false;
    bool escaped = false;
    for (const char c : document)
    {
        if (inString)
        {
            compact += c;
            inString = escaped || c != '"';
            escaped = !escaped && c == '\\';
        }
        else if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
        {
            compact += c;
            inString = c == '"';
        }
    }
    return compact;
}

template <typename Write>
std::string Written(Write&& write)
{
    std::ostringstream out;
    write(&out);
    return out.str();
}

SettingDefinition Documented(const std::string& name, uint8_t edit, uint8_t effect,
                             const TupleElement& defaultValue)
{
    return Config::MakeSettingEntry(
        {"Doc", name},
        Config::SettingProperties(defaultValue, effect, edit, SettingDefinition::Basic,
                                  SettingDefinition::None, SettingDefinition::Local,
                                  "About " + name, "<" + name + ">", {}, {}, {}));
}

Config::ConfigApplyStatus Status(std::uint8_t state, const std::string& message,
                                 const std::string& code, bool restartNeeded)
{
    Config::ConfigApplyStatus status;
    status.state = state;
    status.message = message;
    status.identifier = code;
    status.restartNeeded = restartNeeded;
    return status;
}

TEST(ConfigRestHelperTest, TheListShowsWhatSomeoneMayEditAndTheEffectiveDocumentHubSettingsToo)
{
    const SettingDefinitionList list = {
        Documented("Fixed", SettingDefinition::No, SettingDefinition::Immediate,
                   TupleElement::FromUInt32(1)),
        Documented("Anyone", SettingDefinition::Yes, SettingDefinition::Immediate,
                   TupleElement::FromUInt32(2)),
        Documented("Hub", SettingDefinition::HubOnly, SettingDefinition::AfterRestart,
                   TupleElement::FromString("h")),
        Documented("Admins", SettingDefinition::Admin, SettingDefinition::AfterRestart,
                   TupleElement::FromString("a")),
        Documented("Odd", SettingDefinition::Yes, 7, TupleElement::FromUInt64(5)),
    };
    const std::string anyone = R"({"description":"About Anyone","edit":"Yes","effect":)"
                               R"("Immediate","key":"Doc.Anyone","typeDescription":"<Anyone>"})";
    const std::string hub = R"({"description":"About Hub","edit":"","effect":"AfterRestart",)"
                            R"("key":"Doc.Hub","typeDescription":"<Hub>"})";
    const std::string admins = R"({"description":"About Admins","edit":"Admin","effect":)"
                               R"("AfterRestart","key":"Doc.Admins","typeDescription":"<Admins>"})";
    const std::string odd = R"({"description":"About Odd","edit":"Yes","effect":"","key":)"
                            R"("Doc.Odd","typeDescription":"<Odd>"})";
    const std::string listed = Written(
        [&](std::ostream* out) { ConfigRestHelper::WriteDefinitionList(list, false, out); });
    EXPECT_EQ(Compact(listed), "[" + anyone + "," + admins + "," + odd + "]");
    // The library's layout at an indent of 4.
    EXPECT_NE(listed.find("\n    {\n        \"description\""), std::string::npos) << listed;
    EXPECT_EQ(Compact(Written([&](std::ostream* out) {
                  ConfigRestHelper::WriteDefinitionList(list, true, out);
              })),
              "[" + anyone + "," + hub + "," + admins + "," + odd + "]");

    const SettingDefinitionList nobody = {list[0], list[2]};
    EXPECT_EQ(Compact(Written([&](std::ostream* out) {
                  ConfigRestHelper::WriteDefinitionList(nobody, false, out);
              })),
              "[]");

    Config::EffectiveConfigMap effective;
    // An entry with a setting and a text, one with a text alone, one with neither; "Doc.Hub" is
    // absent, and a name in another letter case is not the definition's.
    effective["Doc.Anyone"] = {std::string("eval 2"), Config::Setting("Doc.Anyone", 9u)};
    effective["Doc.Admins"] = {std::string("eval a"), std::nullopt};
    effective["Doc.Odd"] = {std::nullopt, std::nullopt};
    effective["doc.hub"] = {std::string("other"), Config::Setting("doc.hub", std::string("x"))};
    EXPECT_EQ(Compact(Written([&](std::ostream* out) {
                  ConfigRestHelper::WriteEffectiveConfig(effective, list, out);
              })),
              R"([{"default":"2","effective":"9","evalDefault":"eval 2","key":"Doc.Anyone"},)"
              R"({"default":"h","effective":null,"evalDefault":"h","key":"Doc.Hub"},)"
              R"({"default":"a","effective":null,"evalDefault":"eval a","key":"Doc.Admins"},)"
              R"({"default":"5","effective":null,"evalDefault":"5","key":"Doc.Odd"}])");
    EXPECT_EQ(Compact(Written([&](std::ostream* out) {
                  ConfigRestHelper::WriteEffectiveConfig(effective, nobody, out);
              })),
              R"([{"default":"h","effective":null,"evalDefault":"h","key":"Doc.Hub"}])");
}

TEST(ConfigRestHelperTest, SettingsStatusAndErrorDocuments)
{
    EXPECT_EQ(Compact(Written([](std::ostream* out) {
                  ConfigRestHelper::WriteSettings(
                      {Config::Setting("B.Size", std::uint64_t{10}),
                       Config::Setting("A.Text", std::string("quote \" and space"))},
                      out);
              })),
              R"([{"key":"B.Size","value":"10"},{"key":"A.Text","value":"quote \" and space"}])");
    EXPECT_EQ(Compact(Written([](std::ostream* out) { ConfigRestHelper::WriteSettings({}, out); })),
              "[]");

    const Config::ConfigApplyStatusList statuses = {
        {"X.Mount", Status(0, "", "", true)},
        {"X.Size", Status(1, "Too big", "Setting.Validation.Generic", false)},
    };
    EXPECT_EQ(Compact(Written(
                  [&](std::ostream* out) { ConfigRestHelper::WriteApplyStatus(statuses, out); })),
              R"({"applyStatus":[{"applyError":"","errorCode":"","key":"X.Mount",)"
              R"("restartNeeded":true},{"applyError":"Too big","errorCode":)"
              R"("setting.validation.generic","key":"X.Size","restartNeeded":false}]})");
    EXPECT_EQ(
        Compact(Written([](std::ostream* out) { ConfigRestHelper::WriteApplyStatus({}, out); })),
        R"({"applyStatus":[]})");

    // Only failed entries are errors; the key is the one the request spelled.
    EXPECT_EQ(Compact(Written([&](std::ostream* out) {
                  ConfigRestHelper::WriteValidationErrors(statuses, out);
              })),
              R"([{"errorCode":"setting.validation.generic","errorMessage":"Too big",)"
              R"("key":"X.Size"}])");
    EXPECT_EQ(Compact(Written([&](std::ostream* out) {
                  ConfigRestHelper::WriteValidationErrors({statuses[0]}, out);
              })),
              "[]");

    // A request whose only value is not a number, straight from the parse.
    Config::SettingList settings;
    Config::SettingList counterparts;
    ConfigParseErrorList errors;
    ConfigRestHelper::ParseSettings({{"test.BELOW10", "ten"}}, Definitions(), settings,
                                    counterparts, errors);
    EXPECT_EQ(Compact(Written([&](std::ostream* out) {
                  ConfigRestHelper::WriteValidationErrors(errors, out);
              })),
              R"([{"errorCode":"setting.validation.nonNumericValue","errorMessage":)"
              R"("Invalid value! Numeric conversion failed for 'ten'.","key":"test.BELOW10"}])");
}

TEST(ConfigRestHelperTest, ErrorCodesLowerTheFirstLetterOfEachSegment)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Setting.Validation.NonNumericValue", "setting.validation.nonNumericValue"},
        {"", ""},
        {"already.lower", "already.lower"},
        {"12Ab.3_Cd", "12ab.3_cd"},
        {"A..B", "a..b"},
        {".Lead.", ".lead."},
        {"ÄBC.Déf", "ÄbC.déf"},
        {"X", "x"},
    };
    for (const auto& [code, text] : cases)
    {
        EXPECT_EQ(ConfigRestHelper::ToErrorCodeText(code), text) << code;
    }
}

} // namespace ConfigRestHelperTestLocal
