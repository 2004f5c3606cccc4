/*
 * Checks which setting definitions the client's builder holds for each filespace version and how
 * it looks them up. A default-constructed builder already has the common sections, and registering
 * a version adds that version's tables on top. Lookups by full name ignore letter case, and a
 * definition added later replaces an earlier one of the same name. The tests compare whole section
 * sets, single definitions and the number of definitions.
 */
#include "FileSystem/Client/ClientSettingsBuilder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/ExternalFilesSettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace ClientSettingsBuilderTestLocal {

// The sections the builder knows, in key order.
std::set<std::string> Sections(const Config::ConfigSettingsBuilder& builder)
{
    // The set folds the many definitions of one section into a single entry, so a comparison shows
    // missing or extra sections but not missing settings.
    std::set<std::string> sections;
    for (const auto& [key, definition] : builder.GetDefinitions())
    {
        sections.insert(definition.section);
    }
    return sections;
}

Config::ClientSettingsBuilder ForVersion(std::uint16_t version)
{
    Config::ClientSettingsBuilder builder;
    builder.RegisterDefinitionsForVersion(FilespaceVersion(version));
    return builder;
}

TEST(ClientSettingsBuilderTest, SectionsPerVersion)
{
    const std::set<std::string> common = {
        "FilespaceInit",     "FilespaceConfig", "RemoteRekey", "Compressor",
        "CryptoStore",       "DataCache",       "MetaStore",   "ObjectScheduler",
        "AzureEmulator",     "Snapshots",       "FsMigration", "FileStore",
        "WebService",        "RemoteKeystore",  "Audit",       "InitializerTuning",
        "SnapshotScheduler", "FileLockingGC",   "Corvelle"};
    EXPECT_EQ(Sections(Config::ClientSettingsBuilder()), common);

    struct Case
    {
        std::uint16_t version;
        // True where the PasswordComplexity and External sections are expected, which is up to
        // version 6.
        bool legacy;
        bool externalFiles;
    };
    // The versions sit on both sides of each change: 6 and 7 for the legacy sections, 8 and 9 for
    // the external-files switch.
    for (const Case& c :
         {Case{3, true, false}, Case{4, true, false}, Case{6, true, false}, Case{7, false, false},
          Case{8, false, false}, Case{9, false, true}, Case{11, false, true}})
    {
        const Config::ClientSettingsBuilder builder = ForVersion(c.version);
        std::set<std::string> expected = common;
        expected.insert("FileSystem");
        if (c.legacy)
        {
            expected.insert({"PasswordComplexity", "External"});
        }
        // Equality also proves absence: version 7 would fail here if External were still
        // registered.
        EXPECT_EQ(Sections(builder), expected) << c.version;
        // The switch lives in the FileSystem section, which every version here has, so the section
        // set can't show it and it is looked up by name.
        EXPECT_EQ(builder.HasDefinition("FileSystem.ExternalFilesEnabled"), c.externalFiles)
            << c.version;
        // Below 7 the limits are the filespace's own (administrators edit them); both forms
        // carry the same six names.
        EXPECT_TRUE(builder.HasDefinition("FileSystem.MaxExternalFilesCount")) << c.version;
    }
}

// Stored in the clear for the whole filespace, as a new filespace's initialisation writes it.
TEST(ClientSettingsBuilderTest, DefaultSchedulesStateTakesTheFourStates)
{
    const Config::ClientSettingsBuilder builder;
    const Config::SettingDefinition& definition =
        builder.GetDefinition("SnapshotScheduler.DefaultSchedulesState");
    EXPECT_EQ(definition.properties.scopes, Config::SettingDefinition::Global);
    EXPECT_EQ(definition.properties.encryption, Config::SettingDefinition::None);
    for (const unsigned value : {0U, 1U, 2U, 3U})
    {
        // The number must come back as its own decimal text, so 2 gives "2".
        EXPECT_EQ(definition.CreateSetting(value).ValueToString(), std::to_string(value));
    }
    // 4 is the first value past the accepted range; text that is not a number is refused as well.
    EXPECT_ANY_THROW(definition.CreateSetting(4U));
    EXPECT_ANY_THROW(definition.CreateSetting(std::string("two")));
}

TEST(ClientSettingsBuilderTest, LookupsIgnoreCaseAndUnknownNamesFail)
{
    // Version 6 is needed because the External section looked up next is gone from version 7 on.
    const Config::ClientSettingsBuilder builder = ForVersion(6);
    const Config::SettingDefinition& definition =
        builder.GetDefinition("external.UPDATENOTIFICATION");
    // The definition keeps its registered spelling, not the one used in the lookup.
    EXPECT_EQ(definition.section + "." + definition.name, "External.UpdateNotification");
    // Comparing addresses shows that both spellings reach the same stored definition, not two
    // equal ones.
    EXPECT_EQ(&builder.GetDefinition("REMOTEREKEY.pendingsecretkey"),
              &builder.GetDefinition("RemoteRekey.pendingSecretKey"));

    // The cache's table is registered whole, editable names included.
    EXPECT_EQ(builder.GetDefinition("DATACACHE.size").properties.edit,
              Config::SettingDefinition::Yes);
    EXPECT_EQ(builder.GetDefinition("DataCache.Id").name, "Id");

    // Version 8 lies between the two changes, so it has neither the legacy sections nor the
    // external-files switch.
    const Config::ClientSettingsBuilder version8 = ForVersion(8);
    try
    {
        version8.GetDefinition("FileSystem.ExternalFilesEnabled");
        FAIL() << "version 8 knows the external-files switch";
    }
    catch (const InvalidKeyException& error)
    {
        // The message is read through the wrapper base and must match exactly, with the key
        // spelled as the caller gave it.
        EXPECT_EQ(std::string(dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()),
                  "Invalid key FileSystem.ExternalFilesEnabled");
    }
    EXPECT_THROW(version8.GetDefinition("External.UpdateNotification"), InvalidKeyException);
    EXPECT_THROW(version8.GetDefinition("PasswordComplexity.MinimumLength"), InvalidKeyException);
}

TEST(ClientSettingsBuilderTest, VersionTablesOverrideCommonOnesAndTheLegacyLimits)
{
    // Below 7 the filespace's own limit table comes after the V6 file-system table, so its
    // definitions are the ones kept; from 7 on the file-system component's.
    const Config::ClientSettingsBuilder version6 = ForVersion(6);
    const Config::ClientSettingsBuilder version7 = ForVersion(7);
    // The edit property tells the two tables apart, since both define this name: Admin comes from
    // the filespace's own table, No from the file-system component's.
    EXPECT_EQ(version6.GetDefinition("FileSystem.MaxFsSize").properties.edit,
              Config::SettingDefinition::Admin);
    EXPECT_EQ(version7.GetDefinition("FileSystem.MaxFsSize").properties.edit,
              Config::SettingDefinition::No);

    // A later table wins over an earlier one of the same full name, whatever its letter case.
    Config::ClientSettingsBuilder builder = ForVersion(9);
    Config::SettingDefinitionList replacement = Config::GetExternalFilesSettings();
    // Only the letter case differs from the name already registered for version 9, so the new
    // description is found below only if the replaced key ignores case.
    replacement.front().name = "EXTERNALFILESENABLED";
    replacement.front().properties.description = "replaced";
    builder.AddDefinitions(replacement);
    EXPECT_EQ(builder.GetDefinition("FileSystem.ExternalFilesEnabled").properties.description,
              "replaced");
    // An equal count shows that the definitions were replaced in place; a key that respected case
    // would leave one more entry.
    EXPECT_EQ(builder.GetDefinitions().size(), ForVersion(9).GetDefinitions().size());
}

} // namespace ClientSettingsBuilderTestLocal
