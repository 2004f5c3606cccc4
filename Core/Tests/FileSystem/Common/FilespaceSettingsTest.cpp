/*
 * Pins down the filespace setting definitions and the mapping between the old limit names and
 * their present counterparts. Describe and Dump flatten the definition lists into text for one
 * exact comparison. The later tests look definitions up by full name through Definition and push
 * values through their conversion and validation, mostly with StoreAsParameter, which turns a
 * refusal into text that a table can hold. No configuration manager or actor is involved, so the
 * tests do not depend on each other's order.
 */
#include "FileSystem/Common/FilespaceSettings.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/Setting.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/SettingValidationExceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace FilespaceSettingsTestLocal {

using Config::SettingDefinition;
using Config::SettingDefinitionList;

// Every field of a definition on one line: full name, value type, default, effect, edit,
// level, encryption, scopes, then "v" / "i" / "o" for a validator and input and output
// converters, then description and value hint.
std::string Describe(const SettingDefinition& definition)
{
    // The enumerations are printed as plain numbers, so renumbering one of them shows up as a
    // difference in the golden text. For the three function slots only presence is recorded: "vi-"
    // means a validator and an input converter but no display converter. What those functions do
    // is left to the tests further down.
    const auto& p = definition.properties;
    return definition.section + "." + definition.name + " t" +
           std::to_string(definition.GetValueType()) + " =" +
           definition.GetDefaultSetting().ValueToString() + " e" + std::to_string(p.effect) + " k" +
           std::to_string(p.edit) + " l" + std::to_string(p.level) + " c" +
           std::to_string(p.encryption) + " s" + std::to_string(p.scopes) + " " +
           (p.validator ? "v" : "-") + (p.inputConverter ? "i" : "-") +
           (p.displayConverter ? "o" : "-") + " | " + p.description + " | " + p.typeDescription;
}

// Keeps the order of the list, so the golden comparison also fails when a definition is moved,
// added or dropped.
std::vector<std::string> Dump(const SettingDefinitionList& list)
{
    std::vector<std::string> lines;
    for (const SettingDefinition& definition : list)
    {
        lines.push_back(Describe(definition));
    }
    return lines;
}

// Starts with a space because it is appended directly to a finished sentence. It must stay above
// the texts built from it: objects at namespace scope are initialised in the order they are
// written, and a text placed earlier would read a string not yet constructed.
const std::string Global = " The option must always be preceded by the '--global' option. "
                           "Setting it to 0 removes the limit.";
const std::string FsSize = "Sets the maximum file system size." + Global;
const std::string Entries = "Maximum number of entries (files + directories + symlinks)." + Global;
const std::string Storage = "Sets the maximum object storage consumed by user data." + Global;
// Goes into the value hint, after the last bar, not into the description. Only the size limits
// carry it; the entry counts have an empty hint.
const std::string Units = "Supported units: B, MB, GB, TB.";

TEST(FilespaceSettingsTest, GoldenDumpOfEveryField)
{
    EXPECT_EQ(Dump(Config::GetFilespaceInitSettings()),
              (std::vector<std::string>{
                  "FilespaceInit.fileSystemName t1 = e0 k0 l2 c4 s2 --- |  | ",
                  "FilespaceInit.listBucketPermissionRequired t3 =1 e0 k0 l2 c4 s2 --- |  | ",
                  "FilespaceInit.filespaceVersion t3 =0 e0 k0 l2 c4 s2 --- |  | ",
                  "FilespaceInit.encryptionMode t1 = e0 k0 l2 c4 s2 --- |  | ",
                  "FilespaceInit.serverRSAPublic t1 = e0 k0 l2 c4 s2 --- |  | ",
                  "FilespaceInit.MasterKey t1 = e0 k0 l2 c4 s2 --- |  | ",
                  "FilespaceInit.RSAPrivate t1 = e0 k0 l2 c4 s2 --- |  | ",
                  "FilespaceInit.RSAPublic t1 = e0 k0 l2 c4 s2 --- |  | ",
              }));
    // Three settings of this list are open to administrators (k2), the limits at its end; the
    // others have k0. Of those three, the two sizes have input and display converters (-io), while
    // entriesLimit has neither, because a count is a plain number.
    EXPECT_EQ(
        Dump(Config::GetFilespaceConfigSettings()),
        (std::vector<std::string>{
            "FilespaceConfig.blockSize t3 =256 e0 k0 l2 c4 s2 --- | Block size in KiB. | ",
            "FilespaceConfig.objectStore t1 = e0 k0 l2 c4 s2 --- | ObjectStore: type | ",
            "FilespaceConfig.accessTokenConfig t7 =(\"\", \"\") e0 k0 l2 c2 s2 --- | "
            "ObjectStore: SAS token | ",
            "FilespaceConfig.bucketName t1 = e0 k0 l2 c4 s2 --- | ObjectStore: BucketName | ",
            "FilespaceConfig.objectPrefix t1 = e0 k0 l2 c4 s2 --- | ObjectStore: ObjectPrefix "
            "| ",
            "FilespaceConfig.provider t1 = e0 k0 l2 c4 s2 --- | ObjectStore: Provider | ",
            "FilespaceConfig.region t1 = e0 k0 l2 c4 s2 --- | ObjectStore: Region | ",
            "FilespaceConfig.storageClass t1 =standard e0 k0 l2 c4 s2 --- | ObjectStore: "
            "Storage Class | ",
            "FilespaceConfig.endpoint t1 = e0 k0 l2 c4 s2 --- | ObjectStore: Endpoint | ",
            "FilespaceConfig.protocol t1 = e0 k0 l2 c4 s2 --- | ObjectStore: Protocol | ",
            "FilespaceConfig.locationConstraint t3 =0 e0 k0 l2 c4 s2 vi- | ObjectStore: Use "
            "LocationConstraint | 0 - No, 1 - Yes",
            "FilespaceConfig.virtualAddressing t3 =0 e0 k0 l2 c4 s2 vi- | ObjectStore: Use "
            "VirtualAddressing | 0 - No, 1 - Yes",
            "FilespaceConfig.proxy t1 = e0 k0 l2 c4 s2 --- | Proxy | ",
            "FilespaceConfig.reconfigureSequence t4 =0 e0 k0 l2 c4 s2 --- | ObjectStore "
            "config sequence | ",
            "FilespaceConfig.dataLimit t4 =0 e0 k2 l2 c4 s2 -io | " + FsSize + " | " + Units,
            "FilespaceConfig.entriesLimit t4 =0 e0 k2 l2 c4 s2 --- | " + Entries + " | ",
            "FilespaceConfig.storageLimit t4 =0 e0 k2 l2 c4 s2 -io | " + Storage + " | " + Units,
        }));
    // Edit kind 2 (administrators), not 1: a change makes every client adopt new object-store
    // credentials, which no ordinary user may decide. A deliberate deviation.
    EXPECT_EQ(Dump(Config::GetRemoteRekeySettings()),
              (std::vector<std::string>{
                  "RemoteRekey.pendingAccessKeyId t1 = e0 k2 l2 c2 s2 v-- | Access key ID pending "
                  "rotation by a client | The pending Access key ID stored as part of a remote "
                  "rekey request to be automatically completed on the client.",
                  "RemoteRekey.pendingSecretKey t1 = e0 k2 l2 c2 s2 v-- | Secret key pending "
                  "rotation by a client | The pending Secret key stored as part of a remote rekey "
                  "request to be automatically completed on the client.",
                  "RemoteRekey.rotatedAccessKeyId t1 = e0 k2 l2 c2 s2 v-- | Access key ID rotated "
                  "by a client | The Access key ID that was last rotated by a client remotely and "
                  "is ready for revocation.",
                  "RemoteRekey.rotatedSecretKey t1 = e0 k2 l2 c2 s2 v-- | Secret key rotated by a "
                  "client | The Secret key that was last rotated by a client remotely and is ready "
                  "for revocation.",
              }));
    // The first three entries repeat the texts, edit kind and converters of dataLimit,
    // entriesLimit and storageLimit, and differ from them in level (l0 against l2). A change to
    // one side therefore normally needs the same change on the other. FileSystemAccessMode is the
    // exception in this list, with k0 and l2.
    EXPECT_EQ(Dump(Config::GetLegacyFileSystemLimitSettings()),
              (std::vector<std::string>{
                  "FileSystem.MaxFsSize t4 =0 e0 k2 l0 c4 s2 -io | " + FsSize + " | " + Units,
                  "FileSystem.MaxFsEntries t4 =0 e0 k2 l0 c4 s2 --- | " + Entries + " | ",
                  "FileSystem.MaxStorageSize t4 =0 e0 k2 l0 c4 s2 -io | " + Storage + " | " + Units,
                  "FileSystem.MaxExternalFilesSize t4 =0 e0 k2 l0 c4 s2 -io | Sets the maximum "
                  "total size of external files." +
                      Global + " | " + Units,
                  "FileSystem.MaxExternalFilesCount t4 =0 e0 k2 l0 c4 s2 --- | Sets the maximum "
                  "number of external files." +
                      Global + " | ",
                  "FileSystem.FileSystemAccessMode t3 =0 e0 k0 l2 c4 s2 vi- | Indicates whether "
                  "the filespace is put in read-only mode | 0 = read-write mode (default), 1 = "
                  "read-only mode",
              }));
    // Built once: every call returns the same list.
    EXPECT_EQ(&Config::GetFilespaceConfigSettings(), &Config::GetFilespaceConfigSettings());
}

// The stored value of a text passed through the definition's input conversion, as
// initialisation parameters are; or "refused: <error>".
std::string StoreAsParameter(const SettingDefinition& definition, const std::string& text)
{
    try
    {
        // Conversion comes first, since validation and storage work on the converted value: "Yes"
        // has to become 1 before the definition can judge it. Both calls stand inside the try
        // block, so a refusal by either one ends up as text.
        return definition.CreateSetting(definition.ConvertInput(text, "init")).ValueToString();
    }
    catch (const SettingValidationFailedException& error)
    {
        // The caught type is cast across to the wrapper base to reach its message. Should an
        // exception not derive from that base, the reference cast throws std::bad_cast, which
        // leaves the function and fails the test.
        return std::string("refused: ") +
               dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat();
    }
}

const SettingDefinition& Definition(const std::string& fullName)
{
    // Built once, on the first call, and kept until the program ends, so that the returned
    // reference can outlive the call. The initialisation settings are not registered here; a test
    // that wants to look one up must add their list first.
    static const Config::ConfigSettingsBuilder registry = [] {
        Config::ConfigSettingsBuilder built;
        built.AddDefinitions(Config::GetFilespaceConfigSettings());
        built.AddDefinitions(Config::GetLegacyFileSystemLimitSettings());
        built.AddDefinitions(Config::GetRemoteRekeySettings());
        return built;
    }();
    return registry.GetDefinition(fullName);
}

TEST(FilespaceSettingsTest, FlagWordsStoreZeroOrOneAndRefuseTheRest)
{
    struct Case
    {
        std::string text;
        std::string stored;
    };
    // The last two rows fail for different reasons. "2" is a number but neither 0 nor 1, so
    // validation refuses it; "on" is not one of the known words and is no number either, so the
    // numeric conversion refuses it. Letter case does not matter for the words.
    const Case cases[] = {
        {"Yes", "1"},
        {"TRUE", "1"},
        {"1", "1"},
        {"no", "0"},
        {"False", "0"},
        {"2", "refused: Invalid value! Setting validation failed."},
        {"on", "refused: Invalid value! Numeric conversion failed for 'on'."},
    };
    // These are the three definitions marked "vi-" in the golden dump; they have to agree on the
    // accepted words and on the error texts.
    for (const char* name :
         {"FilespaceConfig.locationConstraint", "FilespaceConfig.virtualAddressing",
          "FileSystem.FileSystemAccessMode"})
    {
        for (const Case& c : cases)
        {
            EXPECT_EQ(StoreAsParameter(Definition(name), c.text), c.stored)
                << name << " " << c.text;
        }
    }
}

TEST(FilespaceSettingsTest, SizeLimitsParseAndDisplayInBinaryUnits)
{
    const SettingDefinition& dataLimit = Definition("FilespaceConfig.dataLimit");
    EXPECT_EQ(StoreAsParameter(dataLimit, "1024"), "1024");
    EXPECT_EQ(StoreAsParameter(dataLimit, "1K"), "1024");
    // 3 * 1024 * 1024 * 1024 = 3221225472, so the unit letters are binary. The result no longer
    // fits in a signed 32-bit integer.
    EXPECT_EQ(StoreAsParameter(Definition("FileSystem.MaxStorageSize"), "3G"), "3221225472");
    struct Case
    {
        std::string stored;
        std::string shown;
    };
    // A unit is shown only when it divides the value exactly, so the display never rounds. 1536 is
    // one and a half KiB and therefore stays in bytes, while 1073741824 is 2^30 and becomes 1GiB.
    // 2^63 is 8 * 2^60, hence 8EiB; 2^64 - 1 is odd and can only be shown in bytes.
    const Case cases[] = {
        {"1024", "1KiB"},
        {"1536", "1536B"},
        {"0", "0B"},
        {"1073741824", "1GiB"},
        // At and above 2^63 the stored unsigned value still displays.
        {"9223372036854775808", "8EiB"},
        {"18446744073709551615", "18446744073709551615B"},
    };
    for (const char* name : {"FilespaceConfig.dataLimit", "FilespaceConfig.storageLimit",
                             "FileSystem.MaxFsSize", "FileSystem.MaxExternalFilesSize"})
    {
        for (const Case& c : cases)
        {
            // Calls the converter directly with the stored text, which needs a definition that has
            // one: all four names are marked "o" in the golden dump.
            EXPECT_EQ(Definition(name).properties.displayConverter(c.stored), c.shown)
                << name << " " << c.stored;
        }
    }
    // Counts have no unit: a unit letter is not a number on any path.
    for (const char* name : {"FilespaceConfig.entriesLimit", "FileSystem.MaxFsEntries"})
    {
        // Without an input converter the text reaches the numeric conversion unchanged, so the
        // suffix that dataLimit accepts in "1K" is an error here.
        EXPECT_EQ(StoreAsParameter(Definition(name), "10K"),
                  "refused: Invalid value! Numeric conversion failed for '10K'.")
            << name;
    }
    // ConvertInput is called on its own to show that a fraction is already refused during
    // conversion, before a setting is created. Only the refusal counts here, not its type or
    // message.
    EXPECT_ANY_THROW(dataLimit.ConvertInput("1.5G", "init"));
}

TEST(FilespaceSettingsTest, RekeyTextsAcceptAnyTextAndNoNumber)
{
    for (const SettingDefinition& definition : Config::GetRemoteRekeySettings())
    {
        EXPECT_EQ(definition.CreateSetting(std::string()).ValueToString(), "") << definition.name;
        EXPECT_EQ(definition.CreateSetting(std::string("AKIA/x+y")).ValueToString(), "AKIA/x+y");
        // IsValid answers false for a value of the wrong type instead of throwing. The number is
        // wrapped in a setting under the definition's own full name, so that the type is the only
        // thing wrong with it.
        EXPECT_FALSE(definition.IsValid(Config::Setting(
            Config::JoinSettingName(definition.section, definition.name), std::uint32_t{7})))
            << definition.name;
    }
}

TEST(FilespaceSettingsTest, LimitNamesAndCounterpartsMatchExactly)
{
    // This lookup takes and returns bare names without a section. A name without a counterpart
    // gives an empty string, and so does one in the wrong letter case; the external file limits
    // have no counterpart.
    EXPECT_EQ(GetLegacyLimitSettingName("MaxFsSize"), "dataLimit");
    EXPECT_EQ(GetLegacyLimitSettingName("MaxFsEntries"), "entriesLimit");
    EXPECT_EQ(GetLegacyLimitSettingName("MaxStorageSize"), "storageLimit");
    EXPECT_EQ(GetLegacyLimitSettingName("maxfsentries"), "");
    EXPECT_EQ(GetLegacyLimitSettingName("MaxExternalFilesSize"), "");
    EXPECT_EQ(GetLegacyLimitSettingName(""), "");

    // The order of the pairs is part of the comparison, not just their content.
    EXPECT_EQ(GetLimitSettingCounterparts(),
              (std::vector<LimitSettingCounterpart>{
                  {"FileSystem.MaxFsSize", "FilespaceConfig.dataLimit"},
                  {"FileSystem.MaxFsEntries", "FilespaceConfig.entriesLimit"},
                  {"FileSystem.MaxStorageSize", "FilespaceConfig.storageLimit"},
              }));
    EXPECT_EQ(GetLimitSettingCounterpart("FileSystem.MaxFsSize"), "FilespaceConfig.dataLimit");
    EXPECT_EQ(GetLimitSettingCounterpart("FileSystem.MaxStorageSize"),
              "FilespaceConfig.storageLimit");
    // The keys fail in turn for wrong letter case, for a limit without a counterpart, for being
    // empty, for asking in the reverse direction and for lacking the section. Unlike the lookup by
    // bare name, this one reports a miss as nullopt.
    for (const char* key : {"filesystem.maxfssize", "FileSystem.MaxExternalFilesSize", "",
                            "FilespaceConfig.dataLimit", "MaxFsSize"})
    {
        EXPECT_EQ(GetLimitSettingCounterpart(key), std::nullopt) << key;
    }
    // Every counterpart names a definition of its section.
    for (const auto& [limit, counterpart] : GetLimitSettingCounterparts())
    {
        // Looks both names up in one registry, so a misspelt pair shows up here. Equal edit kinds
        // mean that a limit is open to the same callers under either name.
        EXPECT_EQ(Definition(counterpart).properties.edit, Definition(limit).properties.edit)
            << counterpart;
    }
}

} // namespace FilespaceSettingsTestLocal
