/*
 * Checks the two sources of local settings behind their shared operations: one keeps them in the
 * JSON file, the other hands each call on to the key store's manager. The file tests run the real
 * FileLocalConfigProvider on a temporary folder, with a fake encoding that makes visible whether a
 * value was encrypted. They follow settings from SetLocalSettings through the file into the
 * reading calls, and check that failed calls leave the file's bytes alone. The key store test
 * replaces the manager by one that records its calls, and compares the whole journal, order and
 * node ids included.
 */
#include "Common/LogCapture.h"
#include "ConfigManager/Client/FileLocalConfigProvider.h"
#include "ConfigManager/Client/KeyStoreLocalConfigProvider.h"
#include "ConfigManager/ConfigSettingsBuilder.h"
#include "ConfigManager/KeyStoreConfigUtils.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/SettingsUtils.h"
#include "ThrownError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LocalSettingsSourcesTestLocal {

namespace {

namespace fs = std::filesystem;
using Config::ExtendedSetting;
using Config::Setting;
using Config::SettingDefinition;

// Reads the raw bytes, so that the before and after comparisons notice a change of formatting too.
// A missing file reads as an empty string.
std::string ReadText(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

SettingDefinition Definition(const std::string& fullName, const TupleElement& defaultValue,
                             std::uint8_t encryption)
{
    // The section is all the text before the last dot, as the section test shows: "Cache.Sub.flag"
    // belongs to "Cache.Sub" and is named "flag".
    const auto [section, name] = Config::SplitSettingName(fullName);
    return Config::MakeSettingEntry(
        {section, name},
        Config::SettingProperties(defaultValue, SettingDefinition::Immediate,
                                  SettingDefinition::Yes, SettingDefinition::Basic, encryption,
                                  SettingDefinition::Local | SettingDefinition::Global, "", "", {},
                                  {}, {}));
}

// The manager's encoding, reduced to what the file source relies on: kind None is stored as it
// is; the encrypted kinds as (value bytes reversed, "iv"), so that a test sees whether a value
// went through the encryption. `failEncoding` makes the encoding throw.
class FakeSettingsUtils : public Config::SettingsUtils
{
public:
    Tuple SerializeSettingValue(SettingDefinition::Encryption encryption, const SettingDefinition&,
                                const Setting& setting) override
    {
        // Comes before the test for None, so the switch also fails settings that are not
        // encrypted; the test of failed sets relies on this with "Cache.size".
        if (failEncoding)
        {
            THROW_EXCEPTION(InvalidStateException("encryption failed"));
        }
        if (encryption == SettingDefinition::None)
        {
            return setting.value;
        }
        // Reverses the whole encoded tuple, not just the text in it, so the type information is
        // scrambled as well and the result cannot be read as a value until Decode has turned it
        // back.
        std::string bytes(setting.value.GetData(), setting.value.GetSize());
        return MakeTuple(std::string(bytes.rbegin(), bytes.rend()), std::string("iv"));
    }

    // Success is the only result returned; a value that cannot be decoded leaves by exception. The
    // provider under test has to turn that exception into a skipped entry.
    bool DeserializeSetting(const SettingDefinition& definition, const ConstTuple& stored,
                            Setting* out) const override
    {
        Tuple value = Decode(definition, stored);
        *out = Setting::Deserialize(definition.section, definition.name, value.Get(0));
        return true;
    }

    // Takes the same way as DeserializeSetting and hands the caller's scope to the result, which
    // lets ListSettings check that the file source asks for Local.
    bool DeserializeExtendedSetting(const SettingDefinition& definition, const ConstTuple& stored,
                                    ExtendedSetting::Scope scope,
                                    ExtendedSetting* out) const override
    {
        Tuple value = Decode(definition, stored);
        *out =
            ExtendedSetting::Deserialize(definition.section, definition.name, value.Get(0), scope);
        return true;
    }

    bool failEncoding = false;

private:
    // Undoes SerializeSettingValue. It goes by the encryption of the definition, not by the look
    // of the stored data, so both sides must use the same definition.
    static Tuple Decode(const SettingDefinition& definition, const ConstTuple& stored)
    {
        Tuple value;
        if (definition.properties.encryption == SettingDefinition::None)
        {
            value.Assign(stored);
            return value;
        }
        // The second element acts as the mark of a value that this class encoded. Any other text
        // there stands for a failed decryption.
        if (stored.Get(1).TextAsString() != "iv")
        {
            THROW_EXCEPTION(InvalidArgumentException("cannot decrypt"));
        }
        const std::string reversed = stored.Get(0).TextAsString();
        // Reversing a second time restores the original byte order, which gives back the tuple as
        // it was before encoding.
        value.Assign(ConstTuple(std::string(reversed.rbegin(), reversed.rend())));
        return value;
    }
};

class FileSourceTest : public ::testing::Test
{
protected:
    // The member initialisers have run before this body: the source already exists when the folder
    // is created and the definitions are added. That works because the source gets a pointer to
    // the builder and sees what is added later.
    FileSourceTest()
        : folder(fs::temp_directory_path() /
                 ("localSettingsSource-" + std::to_string(std::random_device()())))
    {
        fs::create_directories(folder);
        // One encrypted setting stands among plain ones, and "Cache.Sub.flag" and "Other.flag"
        // share their last part, so lookups by section or full name can be told from looser
        // matches. A name not listed here, such as "Cache.unknown", is refused when set.
        builder.AddDefinitions({
            Definition("Cache.size", TupleElement::FromUInt32(10), SettingDefinition::None),
            Definition("Cache.mode", TupleElement::FromString("fast"), SettingDefinition::None),
            Definition("Cache.token", TupleElement::FromString(""), SettingDefinition::ClientSide),
            Definition("Cache.Sub.flag", TupleElement::FromUInt32(0), SettingDefinition::None),
            Definition("Other.flag", TupleElement::FromUInt32(0), SettingDefinition::None),
        });
    }

    ~FileSourceTest() override { fs::remove_all(folder); }

    fs::path FilePath() const { return folder / Config::JsonLocalConfig::FileName; }

    void WriteFile(const std::string& content)
    {
        // Replaces the whole file, going past the provider, which is how the tests bring in
        // documents it would not write itself.
        std::ofstream(FilePath(), std::ios::binary) << content;
    }

    // full name -> value text, of GetLocalSettings.
    std::map<std::string, std::string> ListSettings() const
    {
        // Starts from an empty map because GetSectionSettings, and perhaps its relatives, leave
        // entries that are already there untouched.
        std::map<std::string, ExtendedSetting> settings;
        source.GetLocalSettings(settings);
        std::map<std::string, std::string> texts;
        for (const auto& [fullName, setting] : settings)
        {
            // Checked on every listing, so each test that uses this helper also covers the scope.
            EXPECT_EQ(setting.scope, ExtendedSetting::Scope::Local);
            texts[fullName] = setting.ValueToString();
        }
        return texts;
    }

    // The order of these members matters: the source is given the folder's path and pointers to
    // utils and builder, so it has to be built after them and destroyed before them.
    fs::path folder;
    FakeSettingsUtils utils;
    Config::ConfigSettingsBuilder builder;
    Config::FileLocalConfigProvider source{&utils, &builder, folder.string()};
};

TEST_F(FileSourceTest, StoresReadsAndDeletesSettings)
{
    // The file has to exist first, since a read of a missing one fails with the open error.
    source.CreateEmpty();
    source.SetLocalSettings({Setting("Cache.size", std::uint32_t{4294967295u}),
                             Setting("Cache.mode", std::string("slow")),
                             Setting("Cache.token", std::string("secret-token"))});

    const std::string content = ReadText(FilePath());
    // The 32-bit number is stored as a JSON string, with quotes around its digits.
    EXPECT_NE(content.find("\"Cache.size\": \"4294967295\""), std::string::npos) << content;
    EXPECT_EQ(content.find("secret-token"), std::string::npos) << "stored encrypted";
    EXPECT_EQ(ListSettings(),
              (std::map<std::string, std::string>{{"Cache.mode", "slow"},
                                                  {"Cache.size", "4294967295"},
                                                  {"Cache.token", "secret-token"}}));
    Setting token;
    // The caller names the encryption kind, and it matches the definition's ClientSide; the text
    // comes back decoded.
    ASSERT_TRUE(source.GetLocalSetting(SettingDefinition::ClientSide, "Cache", "token", &token));
    EXPECT_EQ(token.AsString(), "secret-token");
    EXPECT_TRUE(source.HasLocalSetting(builder.GetDefinition("Cache.mode")));
    EXPECT_FALSE(source.HasLocalSetting(builder.GetDefinition("Other.flag")));

    // A set merges into the file: "Cache.mode" gets its new value and "Cache.size" stays. The
    // delete drops the token and passes over "Cache.absent", which was never stored.
    source.SetLocalSettings({Setting("Cache.mode", std::string("fast"))});
    source.DeleteLocalSettings({"Cache.token", "Cache.absent"});

    EXPECT_EQ(ListSettings(), (std::map<std::string, std::string>{{"Cache.mode", "fast"},
                                                                  {"Cache.size", "4294967295"}}));
}

TEST_F(FileSourceTest, SectionSettingsTakeTheTextBeforeTheLastDot)
{
    source.CreateEmpty();
    source.SetLocalSettings({Setting("Cache.size", std::uint32_t{3}),
                             Setting("Cache.Sub.flag", std::uint32_t{1}),
                             Setting("Other.flag", std::uint32_t{2})});

    std::map<std::string, Setting> cache;
    // "Cache" must give one entry, not two: sections are compared as a whole, and a prefix match
    // would bring in "Cache.Sub.flag" as well.
    source.GetSectionSettings("Cache", cache);
    std::map<std::string, Setting> sub;
    source.GetSectionSettings("Cache.Sub", sub);

    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.begin()->first, "Cache.size");
    ASSERT_EQ(sub.size(), 1u);
    EXPECT_EQ(sub.begin()->second.AsUint32(), 1u);
}

TEST_F(FileSourceTest, OutMapsKeepTheirEntries)
{
    source.CreateEmpty();
    source.SetLocalSettings({Setting("Cache.size", std::uint32_t{3})});
    // The map holds 9 while the file holds 3. The value already in the map wins, so a caller can
    // ask several sources in turn, the most important one first.
    std::map<std::string, Setting> settings{
        {"Cache.size", Setting("Cache.size", std::uint32_t{9})}};

    source.GetSectionSettings("Cache", settings);

    EXPECT_EQ(settings.at("Cache.size").AsUint32(), 9u);
}

TEST_F(FileSourceTest, UnreadableEntriesAreSkippedWithAWarningThatHidesTheValue)
{
    // One good entry and three bad ones: "many" is no number, the token does not decode, and the
    // last name has no definition. A bad entry must not stop the good one from being listed.
    WriteFile(R"({"_settingsVer": 1, "settings": {
        "Cache.mode": "slow",
        "Cache.size": "many",
        "Cache.token": "AQAAAHRvcC1zZWNyZXQ=",
        "Nobody.defines": "this"}})");
    LogCapture capture;

    EXPECT_EQ(ListSettings(), (std::map<std::string, std::string>{{"Cache.mode", "slow"}}));

    int warnings = 0;
    for (const auto& record : capture.GetRecords())
    {
        // Other records may appear and are not counted, yet the checks below for leaked values run
        // over all of them.
        if (record.text.starts_with("Unable to read local setting from file"))
        {
            EXPECT_EQ(record.level, LogLevel::Warning);
            ++warnings;
        }
        EXPECT_EQ(record.text.find("many"), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find("AQAAAHRvcC1zZWNyZXQ="), std::string::npos) << record.text;
        EXPECT_EQ(record.text.find("top-secret"), std::string::npos) << record.text;
    }
    EXPECT_EQ(warnings, 3);
    Setting size;
    // Asked for by name, the unreadable entry is reported as not found instead of raising an
    // error.
    EXPECT_FALSE(source.GetLocalSetting(SettingDefinition::None, "Cache", "size", &size));
}

TEST_F(FileSourceTest, EmptySettingsListNothingAndLogNothing)
{
    source.CreateEmpty();
    // Capturing starts after CreateEmpty, so records made while creating the file do not count.
    LogCapture capture;

    EXPECT_TRUE(ListSettings().empty());
    EXPECT_TRUE(capture.GetRecords().empty());
}

TEST_F(FileSourceTest, NamesAreComparedExactly)
{
    // Differs from the defined "Cache.mode" in letter case alone. Lookups by name miss it, while
    // the listing, which starts from the file's entries, still shows it.
    WriteFile(R"({"_settingsVer": 1, "settings": {"cache.MODE": "slow"}})");

    Setting mode;
    EXPECT_FALSE(source.GetLocalSetting(SettingDefinition::None, "Cache", "mode", &mode));
    EXPECT_FALSE(source.HasLocalSetting(builder.GetDefinition("Cache.mode")));
    // The definition is found whatever the letter case; the entry keeps the name as written.
    EXPECT_EQ(ListSettings(), (std::map<std::string, std::string>{{"cache.MODE", "slow"}}));
}

TEST_F(FileSourceTest, FailedSetsLeaveTheFileUnchanged)
{
    source.CreateEmpty();
    source.SetLocalSettings({Setting("Cache.mode", std::string("slow"))});
    const std::string before = ReadText(FilePath());

    // The valid "Cache.size" comes before the unknown name on purpose: had it been written before
    // the second was looked up, the file would differ. A list of settings is stored as a whole or
    // not at all.
    const auto unknown = CatchAs<InvalidKeyException>([&] {
        source.SetLocalSettings(
            {Setting("Cache.size", std::uint32_t{1}), Setting("Cache.unknown", std::uint32_t{1})});
    });
    utils.failEncoding = true;
    // The second way to fail lies later: the name is known, but encoding the value throws. This
    // too must happen before anything reaches the file.
    const auto failed = CatchAs<InvalidStateException>(
        [&] { source.SetLocalSettings({Setting("Cache.size", std::uint32_t{1})}); });

    EXPECT_TRUE(unknown);
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadText(FilePath()), before);
}

TEST_F(FileSourceTest, DeletingAbsentNamesRewritesTheSameContent)
{
    source.CreateEmpty();
    source.SetLocalSettings({Setting("Cache.mode", std::string("slow"))});
    const std::string before = ReadText(FilePath());
    const auto changedBefore = fs::last_write_time(FilePath());
    // Moves the time stamp back by an hour. Without this a rewrite could fall into the same tick
    // of the file system's clock and look as if nothing had been written.
    fs::last_write_time(FilePath(), changedBefore - std::chrono::hours(1));

    source.DeleteLocalSettings({"Cache.size"});

    EXPECT_EQ(ReadText(FilePath()), before);
    // A newer time than the one set above shows that the file was written again although no entry
    // was removed.
    EXPECT_GT(fs::last_write_time(FilePath()), changedBefore - std::chrono::hours(1));
}

TEST_F(FileSourceTest, BadFilesFailEveryOperationAndAreNeverRewritten)
{
    // The three ways a document can be unusable: cut off in the middle, of another version, or of
    // the right version without a "settings" object. In the last case JsonLocalConfig reads null
    // without complaint, and the provider makes an error of it.
    const struct
    {
        const char* content;
        const char* message;
    } cases[] = {
        {R"({"_settingsVer": 1, "settings": {"Cache.mode": "sl)",
         "Unable to parse the settings config file"},
        {R"({"_settingsVer": 3, "settings": {"Cache.mode": "slow"}})", "Invalid settings version"},
        {R"({"_settingsVer": 1, "other": {"Cache.mode": "slow"}})",
         "The settings config file holds no settings"},
    };
    const auto& mode = builder.GetDefinition("Cache.mode");
    for (const auto& bad : cases)
    {
        SCOPED_TRACE(bad.content);
        WriteFile(bad.content);
        std::map<std::string, ExtendedSetting> all;
        std::map<std::string, Setting> section;
        Setting one;
        // All six operations are run against each document, the changing ones included, since they
        // have to read the old content first. The lambdas capture by reference, so the maps and
        // the setting must outlive this array.
        const std::function<void()> operations[] = {
            [&] { source.GetLocalSettings(all); },
            [&] { source.GetLocalSetting(SettingDefinition::None, "Cache", "mode", &one); },
            [&] { source.SetLocalSettings({Setting("Cache.mode", std::string("fast"))}); },
            [&] { source.HasLocalSetting(mode); },
            [&] { source.DeleteLocalSettings({"Cache.mode"}); },
            [&] { source.GetSectionSettings("Cache", section); },
        };
        for (const auto& operation : operations)
        {
            const auto error = CatchAs<Config::InvalidSettingsConfigFile>(operation);
            // Stops the test when nothing was thrown, because the next line reads through the
            // error.
            ASSERT_TRUE(error);
            EXPECT_EQ(error->message, bad.message);
        }
        // Compared after all operations have run, so neither the failed set nor the failed delete
        // may have replaced the bad document with a fresh one.
        EXPECT_EQ(ReadText(FilePath()), bad.content);
    }
}

TEST_F(FileSourceTest, MissingFileFailsWithTheOpenError)
{
    std::map<std::string, ExtendedSetting> all;

    const auto error =
        CatchAs<Config::InvalidSettingsConfigFile>([&] { source.GetLocalSettings(all); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Unable to open the settings config file");
    // A failed read must not leave an empty file behind, which would turn the error into an empty
    // list the next time.
    EXPECT_FALSE(fs::exists(FilePath()));
}

// Keeps settings per node id and journals every call with the node id it got.
class RecordingKeyStoreUtils : public Config::KeyStoreConfigUtils
{
public:
    // Adds with try_emplace, so entries already in the caller's map stay as they are. The scope is
    // fixed to Local for whatever is stored under a node id.
    void ReadNodeSettings(NodeId nodeId, std::map<std::string, ExtendedSetting>& out) const override
    {
        journal.push_back("ReadNodeSettings " + std::to_string(static_cast<std::uint32_t>(nodeId)));
        // The index operator adds an empty map for a node id not seen before. An unknown node
        // therefore has no settings and raises no error, and the member has to be mutable for this
        // const method.
        for (const auto& [fullName, setting] : stored[static_cast<std::uint32_t>(nodeId)])
        {
            out.try_emplace(fullName, ExtendedSetting(setting, ExtendedSetting::Scope::Local));
        }
    }
    bool ReadSetting(SettingDefinition::Encryption encryption, NodeId nodeId,
                     const std::string& section, const std::string& name,
                     Setting* out) const override
    {
        // Journals the encryption kind as its number, followed by the node id: a read with None
        // for node 7 becomes "ReadSetting 4 7" in the expected journal. Section and name are left
        // out of the record.
        journal.push_back("ReadSetting " + std::to_string(encryption) + " " +
                          std::to_string(static_cast<std::uint32_t>(nodeId)));
        const auto& settings = stored[static_cast<std::uint32_t>(nodeId)];
        const auto found = settings.find(Config::JoinSettingName(section, name));
        if (found == settings.end())
        {
            // The caller's setting is not touched when nothing is found.
            return false;
        }
        *out = found->second;
        return true;
    }
    bool HasStoredSetting(NodeId nodeId, const SettingDefinition& definition) const override
    {
        journal.push_back("HasStoredSetting " + std::to_string(static_cast<std::uint32_t>(nodeId)));
        return stored[static_cast<std::uint32_t>(nodeId)].count(
                   Config::JoinSettingName(definition.section, definition.name)) != 0;
    }
    void StoreSettings(NodeId nodeId, const Config::SettingList& settings) override
    {
        journal.push_back("StoreSettings " + std::to_string(static_cast<std::uint32_t>(nodeId)));
        for (const auto& setting : settings)
        {
            // Replaces an existing value under the same full name, so the last of several settings
            // with one name is kept.
            stored[static_cast<std::uint32_t>(nodeId)].insert_or_assign(setting.GetFullName(),
                                                                        setting);
        }
    }
    void RemoveSettings(NodeId nodeId, const std::vector<std::string>& fullNames) override
    {
        journal.push_back("RemoveSettings " + std::to_string(static_cast<std::uint32_t>(nodeId)));
        for (const auto& fullName : fullNames)
        {
            // Erasing a name that is not stored does nothing, like the file source's delete.
            stored[static_cast<std::uint32_t>(nodeId)].erase(fullName);
        }
    }
    void ReadNodeSectionSettings(NodeId nodeId, const std::string& section,
                                 std::map<std::string, Setting>& out) const override
    {
        journal.push_back("ReadNodeSectionSettings " +
                          std::to_string(static_cast<std::uint32_t>(nodeId)) + " " + section);
        for (const auto& [fullName, setting] : stored[static_cast<std::uint32_t>(nodeId)])
        {
            // Compares the whole section name, as the file source does, so subsections are not
            // included.
            if (setting.section == section)
            {
                out.try_emplace(fullName, setting);
            }
        }
    }

    mutable std::map<std::uint32_t, std::map<std::string, Setting>> stored;
    // Holds one text per call in the order of arrival. It is mutable because the reading methods
    // are const and record themselves too.
    mutable std::vector<std::string> journal;
};

TEST(KeyStoreSourceTest, EveryOperationGoesToTheManagerUnderTheSourcesNodeId)
{
    RecordingKeyStoreUtils utils;
    // Both sources share one manager and differ only in the node id, so a mixed-up id shows twice:
    // in the journal, and as settings of node 7 turning up for node 8.
    Config::KeyStoreLocalConfigProvider seven(&utils, 7, ActorRef());
    Config::KeyStoreLocalConfigProvider eight(&utils, 8, ActorRef());
    const auto definition =
        Definition("Cache.mode", TupleElement::FromString("fast"), SettingDefinition::None);

    seven.SetLocalSettings({Setting("Cache.mode", std::string("slow"))});
    Setting found;
    std::map<std::string, ExtendedSetting> all;
    std::map<std::string, Setting> section;
    EXPECT_TRUE(seven.GetLocalSetting(SettingDefinition::None, "Cache", "mode", &found));
    EXPECT_FALSE(eight.GetLocalSetting(SettingDefinition::None, "Cache", "mode", &found));
    EXPECT_TRUE(seven.HasLocalSetting(definition));
    EXPECT_FALSE(eight.HasLocalSetting(definition));
    // Node 8 is read while node 7 still holds its setting, so the empty maps show that the nodes
    // are kept apart and not merely that the store is empty.
    eight.GetLocalSettings(all);
    eight.GetSectionSettings("Cache", section);
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(section.empty());
    seven.DeleteLocalSettings({"Cache.mode"});
    // The same map can be used again because the call for node 8 left it empty; if it is still
    // empty now, the delete reached node 7.
    seven.GetLocalSettings(all);

    EXPECT_TRUE(all.empty());
    // Comparing the full list also rules out extra calls: nine operations make nine entries, so a
    // source that read before storing, or asked twice, would fail here.
    EXPECT_EQ(utils.journal,
              (std::vector<std::string>{"StoreSettings 7", "ReadSetting 4 7", "ReadSetting 4 8",
                                        "HasStoredSetting 7", "HasStoredSetting 8",
                                        "ReadNodeSettings 8", "ReadNodeSectionSettings 8 Cache",
                                        "RemoveSettings 7", "ReadNodeSettings 7"}));
}

} // namespace

} // namespace LocalSettingsSourcesTestLocal
