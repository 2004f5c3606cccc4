/*
 * Pins down the setting definitions of the file system: the actor list and the limit list of
 * version 7, and the separate V6 actor list. The tests look definitions up by name through small
 * helpers and compare names, order, validation, defaults, converters and attributes with values
 * written out here. Most rules are shared by the two actor lists, so many checks run against both,
 * and the known differences are spelled out one by one. Adding, moving or changing a setting
 * therefore usually means editing the expected values here as well.
 */
#include "FileSystem/Client/FileSystemSettings.h"

#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "Common/Tuple/Tuple.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace FileSystemSettingsTestLocal {

using Config::SettingDefinition;
using Config::SettingDefinitionList;
using Names = std::vector<std::string>;

// Returns a reference into the list, so the list must outlive the result; the getters used here
// return one lasting object. A missing name throws, which fails the test with that name instead of
// dereferencing the end iterator.
const SettingDefinition& Find(const SettingDefinitionList& list, const std::string& name)
{
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const SettingDefinition& d) { return d.name == name; });
    if (it == list.end())
    {
        throw std::runtime_error("no definition " + name);
    }
    return *it;
}

// Answers without throwing, for the callers that must choose a list or skip a setting before
// calling Find.
bool Has(const SettingDefinitionList& list, const std::string& name)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const SettingDefinition& d) { return d.name == name; });
}

Names NamesOf(const SettingDefinitionList& list)
{
    Names names;
    for (const auto& definition : list)
    {
        // This check does not stop the loop, so a definition in the wrong section is reported and
        // its name still takes part in the comparison by the caller.
        EXPECT_EQ(definition.section, "FileSystem") << definition.name;
        names.push_back(definition.name);
    }
    return names;
}

using Value = std::variant<std::uint32_t, std::uint64_t, std::string, Config::MultiString>;

// std::visit passes the held alternative with its exact type, so the Setting is built with that
// type. A uint32 1 and a uint64 1 thus become different settings, which the wrong-type rows of the
// validation table depend on.
Config::Setting MakeSetting(const std::string& name, const Value& value)
{
    const std::string fullName = "FileSystem." + name;
    return std::visit([&](const auto& v) { return Config::Setting(fullName, v); }, value);
}

TEST(FileSystemSettingsTest, ListsHoldTheirNamesInOrder)
{
    // Vectors compare element by element, so the order counts as well as the names. Version 7 has
    // 22 actor settings here.
    const Names actorV7 = {"LockingExtensions",
                           "HighContentionLockingExtensions",
                           "FileLocking",
                           "IoTimeout",
                           "ReadAhead",
                           "WindowsPermissions",
                           "MountPointLinux",
                           "MountPointOSX",
                           "MountPointiOS",
                           "MountPointAndroid",
                           "MountPointWindows",
                           "MountPointWindowsLabel",
                           "DefaultMountPointScheme",
                           "RootPoint",
                           "PinnedEntries",
                           "ForbidSpecialCharacters",
                           "DriverDebugLogs",
                           "MultiLoginEnabled",
                           "AuditDirCryptoKey",
                           "ValidateExtendedAttributes",
                           "FuseAllowOtherLinux",
                           "MountType"};
    const Names limits = {"MaxFsSize",           "MaxFsEntries",          "MaxStorageSize",
                          "MaxExternalFilesSize", "MaxExternalFilesCount", "FileSystemAccessMode"};
    // V6 has 21 names. It shares 20 with version 7, lacks ValidateExtendedAttributes and
    // MountType, and has ForcePathsNfdForm instead. ReadAhead comes last here but fifth in version
    // 7.
    const Names actorV6 = {"LockingExtensions",
                           "HighContentionLockingExtensions",
                           "FileLocking",
                           "IoTimeout",
                           "WindowsPermissions",
                           "MountPointLinux",
                           "MountPointOSX",
                           "MountPointiOS",
                           "MountPointAndroid",
                           "MountPointWindows",
                           "MountPointWindowsLabel",
                           "DefaultMountPointScheme",
                           "RootPoint",
                           "PinnedEntries",
                           "ForbidSpecialCharacters",
                           "DriverDebugLogs",
                           "MultiLoginEnabled",
                           "AuditDirCryptoKey",
                           "ForcePathsNfdForm",
                           "FuseAllowOtherLinux",
                           "ReadAhead"};
    EXPECT_EQ(NamesOf(Config::GetFileSystemActorSettings()), actorV7);
    EXPECT_EQ(NamesOf(Config::GetFileSystemLimitSettings()), limits);
    EXPECT_EQ(NamesOf(Config::V6::GetFileSystemActorSettingsV6()), actorV6);

    // What version 7 registers holds no name twice.
    Names registered = actorV7;
    // The 22 actor names and 6 limit names must leave 28 entries in the set; a name used in both
    // lists would shrink it.
    registered.insert(registered.end(), limits.begin(), limits.end());
    EXPECT_EQ(std::set<std::string>(registered.begin(), registered.end()).size(),
              registered.size());

    // Built once: the same object on every call.
    EXPECT_EQ(&Config::GetFileSystemActorSettings(), &Config::GetFileSystemActorSettings());
    // Comparing addresses, not contents, is deliberate: references into the lists and the pointer
    // comparisons further down hold only while each getter keeps returning the same object.
    EXPECT_EQ(&Config::GetFileSystemLimitSettings(), &Config::GetFileSystemLimitSettings());
    EXPECT_EQ(&Config::V6::GetFileSystemActorSettingsV6(),
              &Config::V6::GetFileSystemActorSettingsV6());
}

// Each case is checked against the list for version 7 (actor and limit lists) and, where the V6
// list has the setting, against it too: the rules are the same in both.
TEST(FileSystemSettingsTest, ValidationRules)
{
    const std::string bytes32(32, 'k');
    // Eleven letters of two bytes each: fewer than 33 letters, more than 32 bytes.
    std::string umlauts;
    // Each round adds one two-byte UTF-8 letter, so 17 rounds give 34 bytes but only 17 letters. A
    // validator counting letters would accept the text, one counting bytes must refuse it.
    for (int i = 0; i < 17; ++i)
    {
        umlauts += "\xC3\xA4";
    }
    // The integer types are spelled out because they select the variant alternative and so the
    // type of the setting. Ranges are probed on both sides of each end, as with 0, 1, 3600 and
    // 3601 for IoTimeout. For AuditDirCryptoKey the lengths 32 and 64 pass while 31 and 33 fail,
    // so the length must be a whole multiple of 32 and not merely at least 32.
    const struct
    {
        const char* name;
        Value value;
        bool accepted;
    } cases[] = {
        // R1: any text; R9 elsewhere.
        {"LockingExtensions", std::string(""), true},
        {"LockingExtensions", std::uint32_t{1}, false},
        {"MountPointLinux", std::string("/media/x"), true},
        // R9: a uint32 of 0 or 1; text is the wrong type.
        {"FileLocking", std::uint32_t{0}, true},
        {"FileLocking", std::uint32_t{1}, true},
        {"FileLocking", std::uint32_t{2}, false},
        {"FileLocking", std::string("1"), false},
        {"FileLocking", std::uint64_t{1}, false},
        {"MultiLoginEnabled", std::uint32_t{2}, false},
        {"FileSystemAccessMode", std::uint32_t{1}, true},
        {"FileSystemAccessMode", std::uint32_t{2}, false},
        // R10: 1 to 3600.
        {"IoTimeout", std::uint32_t{0}, false},
        {"IoTimeout", std::uint32_t{1}, true},
        {"IoTimeout", std::uint32_t{150}, true},
        {"IoTimeout", std::uint32_t{3600}, true},
        {"IoTimeout", std::uint32_t{3601}, false},
        // R11: any uint32, no power-of-two check.
        {"ReadAhead", std::uint32_t{0}, true},
        {"ReadAhead", std::uint32_t{5000}, true},
        {"ReadAhead", std::string("4096"), false},
        // R2: not one byte.
        {"MountPointWindows", std::string("L"), false},
        {"MountPointWindows", std::string("L:"), true},
        {"MountPointWindows", std::string(""), true},
        // R3: at most 32 bytes, counted in bytes.
        {"MountPointWindowsLabel", bytes32, true},
        {"MountPointWindowsLabel", bytes32 + "x", false},
        {"MountPointWindowsLabel", umlauts, false},
        // R4 and R8: exact names.
        {"DefaultMountPointScheme", std::string("UserHome"), true},
        {"DefaultMountPointScheme", std::string("GenericVolume"), true},
        {"DefaultMountPointScheme", std::string("SystemPath"), true},
        {"DefaultMountPointScheme", std::string("userhome"), false},
        {"DefaultMountPointScheme", std::string(""), false},
        {"MountType", std::string("fuse"), true},
        {"MountType", std::string("smb"), true},
        {"MountType", std::string("SMB"), false},
        // R5: any text, the empty one included.
        {"RootPoint", std::string(""), true},
        {"RootPoint", std::string("/dir1/dir2"), true},
        // R6: a list.
        {"PinnedEntries", Config::MultiString{}, true},
        {"PinnedEntries", Config::MultiString{"/a", "/b"}, true},
        {"PinnedEntries", std::string("/a"), false},
        // R7: whole 32-byte keys.
        {"AuditDirCryptoKey", std::string(""), true},
        {"AuditDirCryptoKey", bytes32, true},
        {"AuditDirCryptoKey", bytes32 + bytes32, true},
        {"AuditDirCryptoKey", std::string(31, 'k'), false},
        {"AuditDirCryptoKey", bytes32 + "k", false},
        // No rule: any value of the type.
        {"MountPointiOS", std::string("anything"), true},
        {"MaxFsSize", std::uint64_t{0}, true},
        {"MaxFsSize", std::uint32_t{0}, false},
    };
    const SettingDefinitionList& v6 = Config::V6::GetFileSystemActorSettingsV6();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Config::Setting setting = MakeSetting(c.name, c.value);
        // A name absent from the actor list is taken to be a limit. If it is in neither list, Find
        // throws, so a misspelt row cannot pass unnoticed.
        const SettingDefinitionList& v7 = Has(Config::GetFileSystemActorSettings(), c.name)
                                              ? Config::GetFileSystemActorSettings()
                                              : Config::GetFileSystemLimitSettings();
        EXPECT_EQ(Find(v7, c.name).IsValid(setting), c.accepted) << setting.ValueToString();
        // MountType, FileSystemAccessMode and MaxFsSize are not in the V6 list, so their rows are
        // checked for version 7 only.
        if (Has(v6, c.name))
        {
            EXPECT_EQ(Find(v6, c.name).IsValid(setting), c.accepted) << setting.ValueToString();
        }
    }
}

TEST(FileSystemSettingsTest, RefusalsCarryTheGenericValidationMessage)
{
    const auto& definition = Find(Config::GetFileSystemActorSettings(), "IoTimeout");
    try
    {
        // CreateSetting starts from text, unlike IsValid above, which gets a ready Setting. The
        // text 3601 is a proper number, so it gets past parsing and is refused by the range rule.
        // The error names the setting without its section prefix.
        definition.CreateSetting(std::string("3601"));
        FAIL() << "accepted";
    }
    catch (const SettingValidationFailedException& error)
    {
        EXPECT_EQ(error.GetValidationId(), "Setting.Validation.Generic");
        EXPECT_EQ(error.GetName(), "IoTimeout");
    }
    // Text that cannot become an unsigned number fails with its own exception types and not with
    // the generic validation error, so callers can tell a bad number from a number out of range.
    EXPECT_THROW(definition.CreateSetting(std::string("-1")), SettingNegativeValueException);
    EXPECT_THROW(definition.CreateSetting(std::string("ten")), SettingNonNumericValueException);
    EXPECT_EQ(definition.CreateSetting(std::string("3600")).AsUint32(), 3600u);
}

TEST(FileSystemSettingsTest, DefaultsAndComposedTexts)
{
    const auto& a = Config::GetFileSystemActorSettings();
    EXPECT_EQ(Find(a, "LockingExtensions").GetDefaultSetting().AsString(),
              "indd,idlk,dbl,dwl,dwl2,dwt,dwg,ppt,pptx,xls,xlsx,doc,docx,rvt,revit:dat");
    // This single entry is also the last one in the default of LockingExtensions above.
    EXPECT_EQ(Find(a, "HighContentionLockingExtensions").GetDefaultSetting().AsString(),
              "revit:dat");
    EXPECT_EQ(Find(a, "MountPointWindowsLabel").GetDefaultSetting().AsString(), "Zelto");
    EXPECT_EQ(Find(a, "DefaultMountPointScheme").GetDefaultSetting().AsString(), "UserHome");
    EXPECT_EQ(Find(a, "MountType").GetDefaultSetting().AsString(), "smb");
    EXPECT_EQ(Find(a, "IoTimeout").GetDefaultSetting().AsUint32(), 150u);
    // 1048576 is 1024 times 1024.
    EXPECT_EQ(Find(a, "ReadAhead").GetDefaultSetting().AsUint32(), 1048576u);
    EXPECT_EQ(Find(a, "ValidateExtendedAttributes").GetDefaultSetting().AsUint32(), 1u);
    EXPECT_EQ(Find(a, "PinnedEntries").GetDefaultSetting().AsMultiString(),
              Config::MultiString{});
    // These descriptions list the accepted names, so they have to change together with the names
    // that the validation rules accept.
    EXPECT_EQ(Find(a, "DefaultMountPointScheme").properties.typeDescription,
              "'UserHome' or 'GenericVolume' or 'SystemPath'");
    EXPECT_EQ(Find(a, "MountType").properties.typeDescription, "'fuse' or 'smb' (default)");
    EXPECT_EQ(
        Find(Config::GetFileSystemLimitSettings(), "FileSystemAccessMode").properties.typeDescription,
        "0 = read-write mode (default), 1 = read-only mode");
    const std::string& special = Find(a, "ForbidSpecialCharacters").properties.description;
    // Once the C++ escapes are resolved, the text searched for holds a backslash, a slash, a
    // colon, a star, a question mark, a double quote, both angle brackets and a bar. Only this
    // part is compared, so the wording around it may change.
    EXPECT_NE(special.find("special character \\/:*?\"<>| , have a trailing"), std::string::npos)
        << special;
    // Each default must pass its own validator, so narrowing a rule without moving its default
    // fails here. For example, IoTimeout defaults to 150, inside its range of 1 to 3600.
    for (const auto* list : {&a, &Config::V6::GetFileSystemActorSettingsV6(),
                             &Config::GetFileSystemLimitSettings()})
    {
        for (const auto& definition : *list)
        {
            SCOPED_TRACE(definition.name);
            EXPECT_TRUE(definition.IsValid(definition.GetDefaultSetting()));
            EXPECT_FALSE(definition.properties.description.empty());
        }
    }
}

TEST(FileSystemSettingsTest, ConvertersOfFlagsAndSizes)
{
    const auto& a = Config::GetFileSystemActorSettings();
    const auto& c = Config::V6::GetFileSystemActorSettingsV6();
    const auto& b = Config::GetFileSystemLimitSettings();
    // Words for yes and no become the digits that the uint32 flags are parsed from, and these
    // samples show that both capitalised and all-capital spellings work.
    EXPECT_EQ(Find(a, "ForbidSpecialCharacters").ConvertInput("Yes", ""), "1");
    EXPECT_EQ(Find(a, "FuseAllowOtherLinux").ConvertInput("false", ""), "0");
    EXPECT_EQ(Find(b, "FileSystemAccessMode").ConvertInput("TRUE", ""), "1");
    // The V6 list takes no converter for it.
    EXPECT_EQ(Find(c, "ForbidSpecialCharacters").ConvertInput("Yes", ""), "Yes");
    EXPECT_EQ(Find(c, "ForcePathsNfdForm").ConvertInput("no", ""), "0");
    // Sizes in units of 1024, shown back in the largest unit that divides them.
    const auto& size = Find(b, "MaxFsSize");
    // One G is 1024 * 1024 * 1024 = 1073741824. The display converter below turns the same number
    // back into 1GiB.
    EXPECT_EQ(size.ConvertInput("1G", ""), "1073741824");
    // This has to be an ASSERT: the next line calls the converter, and an empty one cannot be
    // called.
    ASSERT_TRUE(size.properties.displayConverter);
    EXPECT_EQ(size.properties.displayConverter("1073741824"), "1GiB");
    EXPECT_FALSE(Find(b, "MaxFsEntries").properties.inputConverter);
    EXPECT_FALSE(Find(a, "IoTimeout").properties.inputConverter);
}

// The attributes the configuration layer acts on, where the two actor lists differ and where a
// wrong value would expose or hide a setting.
TEST(FileSystemSettingsTest, AttributesOfTheVersionLists)
{
    const auto& a = Config::GetFileSystemActorSettings();
    const auto& c = Config::V6::GetFileSystemActorSettingsV6();
    const auto& b = Config::GetFileSystemLimitSettings();
    // From here on come the known differences between the actor lists, each checked on both sides
    // so that a change to either one is noticed.
    EXPECT_EQ(Find(a, "RootPoint").properties.effect, SettingDefinition::AfterRestart);
    EXPECT_EQ(Find(c, "RootPoint").properties.effect, SettingDefinition::Immediate);
    EXPECT_EQ(Find(a, "DefaultMountPointScheme").properties.encryption, SettingDefinition::None);
    EXPECT_EQ(Find(c, "DefaultMountPointScheme").properties.encryption,
              SettingDefinition::ClientSide);
    EXPECT_EQ(Find(a, "ForbidSpecialCharacters").properties.encryption, SettingDefinition::None);
    EXPECT_EQ(Find(c, "ForbidSpecialCharacters").properties.encryption,
              SettingDefinition::ClientSide);
    // The version 7 setting is open for editing at level 0, while the V6 one is closed at level 2.
    // Edit and level are checked separately because either could change alone.
    EXPECT_EQ(Find(a, "FuseAllowOtherLinux").properties.edit, SettingDefinition::Yes);
    EXPECT_EQ(Find(a, "FuseAllowOtherLinux").properties.level, 0);
    EXPECT_EQ(Find(c, "FuseAllowOtherLinux").properties.edit, SettingDefinition::No);
    EXPECT_EQ(Find(c, "FuseAllowOtherLinux").properties.level, 2);
    // rfind with position 0 can match only at the very start, so a result of 0 means the
    // description begins with this text. What follows it is left open.
    EXPECT_EQ(Find(a, "ReadAhead").properties.description.rfind(
                  "Windows only. The read-ahead size in bytes.", 0),
              0u);
    EXPECT_EQ(Find(c, "ReadAhead").properties.description.rfind(
                  "Windows only. Sets the read-ahead size in bytes.", 0),
              0u);

    // Every other setting present in both lists is the same in every attribute and text.
    const std::set<std::string> differing = {"RootPoint", "DefaultMountPointScheme",
                                             "ForbidSpecialCharacters", "FuseAllowOtherLinux",
                                             "ReadAhead"};
    // Settings that V6 lacks are skipped, as are the five differing ones, which leaves 15 of the
    // 22 to compare. A new difference between the lists needs a name in the set above and should
    // get its own check beside the others.
    for (const auto& x : a)
    {
        if (!Has(c, x.name) || differing.count(x.name) != 0)
        {
            continue;
        }
        SCOPED_TRACE(x.name);
        const auto& y = Find(c, x.name).properties;
        const auto& p = x.properties;
        // std::tie builds tuples of references, so seven attributes are compared at once without
        // copying the texts.
        EXPECT_EQ(std::tie(p.effect, p.edit, p.level, p.encryption, p.scopes, p.description,
                           p.typeDescription),
                  std::tie(y.effect, y.edit, y.level, y.encryption, y.scopes, y.description,
                           y.typeDescription));
        // The defaults are compared through their text form.
        EXPECT_EQ(p.defaultValue.ToString(), y.defaultValue.ToString());
        // Function objects cannot be compared with each other, so only their presence is checked
        // here. What the validators accept is covered by the ValidationRules test, which runs the
        // same values against both lists.
        EXPECT_EQ(bool(p.validator), bool(y.validator));
        EXPECT_EQ(bool(p.inputConverter), bool(y.inputConverter));
    }

    // Global-only: the multi-login flag, the audit key and the six limits; the rest both scopes.
    for (const auto* list : {&a, &c, &b})
    {
        for (const auto& x : *list)
        {
            // Comparing the list pointer with the limit list marks all six limits at once, so a
            // limit added later is expected to be global too.
            const bool globalOnly = x.name == "MultiLoginEnabled" ||
                                    x.name == "AuditDirCryptoKey" || list == &b;
            // Scopes are a bit mask. The conditional operator binds more loosely than the bar, so
            // the second branch is the whole of Local | Global.
            EXPECT_EQ(x.properties.scopes, globalOnly ? SettingDefinition::Global
                                                      : SettingDefinition::Local |
                                                            SettingDefinition::Global)
                << x.name;
        }
    }

    // What a version-7 configuration listing leaves out (edit "No") and shows as "Admin".
    Names hidden;
    // Names are collected in list order, first the actor list and then the limits, so the expected
    // lists below follow that order too.
    Names admin;
    for (const auto* list : {&a, &b})
    {
        for (const auto& x : *list)
        {
            if (x.properties.edit == SettingDefinition::No)
            {
                hidden.push_back(x.name);
            }
            if (x.properties.edit == SettingDefinition::Admin)
            {
                admin.push_back(x.name);
            }
        }
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro arguments.
    // The four actor settings come first, then all six limits, so no limit shows up in a listing.
    EXPECT_EQ(hidden, (Names{"MountPointiOS", "MountPointAndroid", "PinnedEntries",
                             "AuditDirCryptoKey", "MaxFsSize", "MaxFsEntries", "MaxStorageSize",
                             "MaxExternalFilesSize", "MaxExternalFilesCount",
                             "FileSystemAccessMode"}));
    EXPECT_EQ(admin, (Names{"WindowsPermissions", "DefaultMountPointScheme"}));
}

} // namespace FileSystemSettingsTestLocal
