/*
 * Checks the JSON settings file from both ends: JsonLocalConfig writes, reads, creates and removes
 * the document, and JsonSettingValue turns single values into JSON and back. The fixture gives a
 * test its own temporary folder and a JsonLocalConfig on it; test data comes either from files in
 * the data folder or from text written in place. Writing and reading are checked apart, both
 * against the same golden file, so an error shared by writer and reader cannot cancel out. The
 * failure tests expect an InvalidSettingsConfigFile, mostly with an exact message, and then look
 * at what is left on disk.
 */
#include "Common/ScopedFileSizeLimit.h"
#include "ConfigManager/Client/JsonLocalConfig.h"
#include "ConfigManager/Client/JsonSettingValue.h"
#include "ConfigManager/SettingDefinition.h"
#include "ThrownError.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace LocalSettingsFileTestLocal {

namespace {

namespace fs = std::filesystem;
using Config::JsonLocalConfig;
using Config::JsonSettingValue;
using Config::SettingDefinition;

// ctest names the tests' root; a binary run by hand from its own folder finds it beside the build.
fs::path TestsRoot()
{
    // getenv returns null for an unset variable, and building a path from null would be undefined,
    // hence the test before the conversion. The fallback is relative to the working directory, so
    // it depends on where the binary is started.
    const char* root = std::getenv("ZT_TESTS_ROOT");
    return root != nullptr ? fs::path(root) : fs::current_path() / "../../../../Core/Tests";
}

// Set while the program's static objects are initialised, before main runs: a ZT_TESTS_ROOT
// changed later by a test has no effect here.
const fs::path DataFolder = TestsRoot() / "ConfigManager" / "data";

std::string ReadText(const fs::path& path)
{
    // Binary mode keeps line ends as they are, which the byte-for-byte comparisons need. A file
    // that cannot be opened gives an empty string and no error.
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

// Two tuples are compared through their encoded bytes, so a differing element type or nesting
// shows up as well as a differing value. The size is passed on because the encoding may hold zero
// bytes, at which a plain C string would end.
std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

// Splits at the last dot: "Cache.mode" gives section "Cache" and name "mode". The full name must
// contain a dot; without one rfind returns npos, dot + 1 wraps to 0, and section and name both
// become the whole text.
SettingDefinition Definition(const std::string& fullName, const TupleElement& defaultValue,
                             std::uint8_t encryption)
{
    const auto dot = fullName.rfind('.');
    return Config::MakeSettingEntry(
        {fullName.substr(0, dot), fullName.substr(dot + 1)},
        Config::SettingProperties(defaultValue, SettingDefinition::Immediate,
                                  SettingDefinition::Yes, SettingDefinition::Basic, encryption,
                                  SettingDefinition::Local, "", "", {}, {}, {}));
}

const Config::MultiString NoItems;
// The definitions below differ in name, default value and encryption. The type of the default is
// what tells a 32-bit number from a 64-bit one or a list, so changing a default's type changes
// which JSON values are accepted.
const SettingDefinition TextDefinition =
    Definition("Cache.mode", TupleElement::FromString(""), SettingDefinition::None);
const SettingDefinition Uint32Definition =
    Definition("Cache.size", TupleElement::FromUInt32(0), SettingDefinition::None);
const SettingDefinition Uint64Definition =
    Definition("Cache.limit", TupleElement::FromUInt64(0), SettingDefinition::None);
// A list is a tuple nested as one element of the value, not several elements side by side; the
// expected value in the read test is wrapped in the same way.
const SettingDefinition ListDefinition = Definition(
    "Cache.hosts", TupleElement::FromConstTuple(MakeTuple(TupleElement::FromString("x"))),
    SettingDefinition::None);
// For a client-side encrypted setting the JSON holds the already encoded tuple as Base64 text,
// whatever the type of the plain value.
const SettingDefinition EncryptedDefinition =
    Definition("Cache.token", TupleElement::FromString(""), SettingDefinition::ClientSide);

class TempFolder
{
public:
    // The random number in the name keeps test processes that run at the same time out of each
    // other's folders.
    TempFolder()
        : path(fs::temp_directory_path() /
               ("localSettings-" + std::to_string(std::random_device()())))
    {
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }

    fs::path path;
};

class LocalSettingsFileTest : public ::testing::Test
{
protected:
    // Copies a file of the data folder into the configuration folder as the settings file.
    void UseDataFile(const std::string& name)
    {
        // Overwriting is allowed so that a test may replace a settings file it already has.
        fs::copy_file(DataFolder / name, folder.path / JsonLocalConfig::FileName,
                      fs::copy_options::overwrite_existing);
    }

    void WriteSettingsFile(const std::string& content)
    {
        // The stream is a temporary, destroyed at the end of the statement, so the content is
        // flushed and closed before the test goes on to read it.
        std::ofstream(folder.path / JsonLocalConfig::FileName, std::ios::binary) << content;
    }

    // The settings of the golden file: one value of every form, among them an encoded value of
    // more than one Base64 line and one of exactly one line.
    Poco::JSON::Object::Ptr GoldenSettings() const
    {
        Poco::JSON::Object::Ptr settings = new Poco::JSON::Object();
        // Stores the value under "section.name", the key the reading test looks up. The plain
        // value serves as the stored value too, which fits only settings without encryption; the
        // encrypted ones are set by hand below.
        const auto put = [&](const SettingDefinition& definition, const Config::Setting& setting) {
            settings->set(definition.section + "." + definition.name,
                          JsonSettingValue::ToJson(definition, setting, setting.value));
        };
        put(TextDefinition, Config::Setting("Cache.mode", std::string("fast \"quoted\"")));
        // The largest values of both widths: a signed conversion, or a detour over double, which
        // is exact only up to 2^53, would change the digits.
        put(Uint32Definition, Config::Setting("Cache.size", std::uint32_t{4294967295u}));
        put(Uint64Definition, Config::Setting("Cache.limit", std::uint64_t{18446744073709551615u}));
        put(ListDefinition, Config::Setting("Cache.hosts", Config::MultiString{"a", "b"}));
        const Config::Setting token("Cache.token", std::string("t"));
        // For an encrypted definition the third argument is what ends up in the file, so the plain
        // "t" must not appear there. "Cache.short" borrows the same definition and setting, as
        // only the length of its encoded value matters.
        settings->set("Cache.token",
                      JsonSettingValue::ToJson(EncryptedDefinition, token, LongEncodedValue()));
        settings->set("Cache.short",
                      JsonSettingValue::ToJson(EncryptedDefinition, token, FullLineEncodedValue()));
        return settings;
    }

    // A stored value longer than one Base64 line.
    static Tuple LongEncodedValue()
    {
        // The strings alone have 51 + 12 = 63 bytes, more than the 54 that fill a line of 72
        // characters, so the Base64 text has to wrap.
        return MakeTuple(std::string("ciphertext of a client side encrypted setting value"),
                         std::string("0123456789ab"));
    }

    // A stored value of exactly 54 bytes: one full Base64 line of 72 characters.
    static Tuple FullLineEncodedValue()
    {
        // The tuple of an empty string measures the encoding's own overhead, and the filler takes
        // up the rest of the 54 bytes. 54 bytes are 18 groups of three, each giving four
        // characters: 72 without padding, the edge at which a superfluous line break would show.
        Tuple value = MakeTuple(std::string(""));
        value = MakeTuple(std::string(54 - value.GetSize(), 'k'));
        return value;
    }

    // Must stay above the file member, whose initialiser reads folder.path; members are built in
    // the order of their declaration.
    TempFolder folder;
    JsonLocalConfig file{folder.path.string()};
};

TEST_F(LocalSettingsFileTest, WritesTheGoldenDocument)
{
    // Guards the test data: if the tuple's overhead came to depend on the length, the value would
    // no longer fill exactly one line and the golden file would miss that case.
    ASSERT_EQ(FullLineEncodedValue().GetSize(), 54u);
    file.WriteSettings(GoldenSettings());

    EXPECT_EQ(ReadText(file.GetPath()), ReadText(DataFolder / "localSettings.golden.json"));
    struct stat status
    {};
    ASSERT_EQ(stat(file.GetPath().c_str(), &status), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the file holds encrypted values";
}

TEST_F(LocalSettingsFileTest, ReadsEveryFormOfTheGoldenDocumentBack)
{
    UseDataFile("localSettings.golden.json");

    const auto settings = file.ReadSettings();

    ASSERT_TRUE(settings);
    const auto read = [&](const SettingDefinition& definition) {
        return Bytes(JsonSettingValue::FromJson(
            definition, settings->get(definition.section + "." + definition.name)));
    };
    EXPECT_EQ(read(TextDefinition), Bytes(MakeTuple(std::string("fast \"quoted\""))));
    EXPECT_EQ(read(Uint32Definition), Bytes(MakeTuple(std::uint32_t{4294967295u})));
    EXPECT_EQ(read(Uint64Definition), Bytes(MakeTuple(std::uint64_t{18446744073709551615u})));
    EXPECT_EQ(read(ListDefinition), Bytes(MakeTuple(TupleElement::FromConstTuple(
                                        MakeTuple(std::string("a"), std::string("b"))))));
    EXPECT_EQ(read(EncryptedDefinition), Bytes(LongEncodedValue()));
    EXPECT_EQ(Bytes(JsonSettingValue::FromJson(EncryptedDefinition, settings->get("Cache.short"))),
              Bytes(FullLineEncodedValue()));
}

TEST_F(LocalSettingsFileTest, ReadsTheLenientFormsOfOlderWriters)
{
    // Version as a string, numbers as JSON numbers, Base64 on lines of other lengths, members
    // in any order and members the reader does not know.
    UseDataFile("localSettings.lenient.json");

    const auto settings = file.ReadSettings();

    ASSERT_TRUE(settings);
    EXPECT_EQ(Bytes(JsonSettingValue::FromJson(Uint32Definition, settings->get("Cache.size"))),
              Bytes(MakeTuple(std::uint32_t{42})));
    EXPECT_EQ(Bytes(JsonSettingValue::FromJson(Uint64Definition, settings->get("Cache.limit"))),
              Bytes(MakeTuple(std::uint64_t{7})));
    EXPECT_EQ(Bytes(JsonSettingValue::FromJson(EncryptedDefinition, settings->get("Cache.token"))),
              Bytes(LongEncodedValue()));
}

// Separates two kinds of failure. Broken JSON, a root that is no object, and a version that is
// missing, not a number or outside the range (65536, -1) count as unparsable; 0 and 2 are read
// properly but are not the supported version 1.
TEST_F(LocalSettingsFileTest, BadFilesGiveAClearErrorAndStayAsTheyAre)
{
    const struct
    {
        const char* content;
        const char* message;
    } cases[] = {
        {"", "Unable to parse the settings config file"},
        {"{\"_settingsVer\": 1, \"settings\": {\"Cache.mode\": \"fa", // truncated
         "Unable to parse the settings config file"},
        {"[1, 2]", "Unable to parse the settings config file"},
        {"{\"settings\": {}}", "Unable to parse the settings config file"},
        {"{\"_settingsVer\": \"one\", \"settings\": {}}",
         "Unable to parse the settings config file"},
        {"{\"_settingsVer\": 65536, \"settings\": {}}", "Unable to parse the settings config file"},
        {"{\"_settingsVer\": -1, \"settings\": {}}", "Unable to parse the settings config file"},
        {"{\"_settingsVer\": 2, \"settings\": {}}", "Invalid settings version"},
        {"{\"_settingsVer\": 0, \"settings\": {}}", "Invalid settings version"},
    };
    for (const auto& badFile : cases)
    {
        SCOPED_TRACE(badFile.content);
        WriteSettingsFile(badFile.content);

        const auto error = CatchAs<Config::InvalidSettingsConfigFile>([&] { file.ReadSettings(); });

        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, badFile.message);
        EXPECT_EQ(ReadText(file.GetPath()), badFile.content);
    }
}

TEST_F(LocalSettingsFileTest, ParseErrorsNeverQuoteTheFile)
{
    // The closing bracket does not match the open brace, so parsing fails just after the token's
    // value was read, when a parser is most likely to cite it.
    WriteSettingsFile("{\"_settingsVer\": 1, \"settings\": {\"Cache.token\": \"c2VjcmV0\" ]}");

    try
    {
        file.ReadSettings();
        FAIL() << "nothing thrown";
    }
    catch (const Config::InvalidSettingsConfigFile& error)
    {
        EXPECT_EQ(std::string(error.what()).find("c2VjcmV0"), std::string::npos);
    }
}

// Null stands for a readable document of the right version whose "settings" is absent or not an
// object, and no exception is thrown. Callers have to test the pointer before using it.
TEST_F(LocalSettingsFileTest, DocumentsWithoutASettingsObjectReadAsNull)
{
    WriteSettingsFile("{\"_settingsVer\": 1}");
    EXPECT_FALSE(file.ReadSettings());

    WriteSettingsFile("{\"_settingsVer\": 1, \"settings\": [\"a\"]}");
    EXPECT_FALSE(file.ReadSettings());
}

TEST_F(LocalSettingsFileTest, MissingFileCannotBeOpened)
{
    const auto error = CatchAs<Config::InvalidSettingsConfigFile>([&] { file.ReadSettings(); });

    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Unable to open the settings config file");
    // The path travels in the arguments, apart from the message, which stays a fixed text.
    EXPECT_EQ(error->arguments, std::vector<std::string>{file.GetPath()});
}

TEST_F(LocalSettingsFileTest, CreateEmptyWritesVersionOneWithoutSettings)
{
    file.CreateEmpty();

    const auto settings = file.ReadSettings();
    ASSERT_TRUE(settings);
    // An empty object, unlike the null of a document without settings.
    EXPECT_EQ(settings->size(), 0u);
    EXPECT_EQ(ReadText(file.GetPath()), "{\n  \"_settingsVer\": 1,\n  \"settings\": {\n  }\n}\n");
}

TEST_F(LocalSettingsFileTest, FailedWritesAreReportedAndKeepTheOldContent)
{
    file.CreateEmpty();
    const std::string before = ReadText(file.GetPath());
    Poco::JSON::Object::Ptr unreadable = new Poco::JSON::Object();
    // The byte 0xff occurs nowhere in valid UTF-8, so this value cannot be written as JSON text.
    unreadable->set("Cache.mode", std::string("not utf-8 \xff"));
    Poco::JSON::Object::Ptr large = new Poco::JSON::Object();
    large->set("Cache.mode", std::string(4096, 'x'));

    const auto notUtf8 =
        CatchAs<Config::InvalidSettingsConfigFile>([&] { file.WriteSettings(unreadable); });
    std::optional<ThrownError> diskFull;
    {
        // The value alone has 4096 bytes, so the write breaks off at 1024. The limit lives in its
        // own block to cover just this write, and diskFull is declared outside to outlive it.
        ScopedFileSizeLimit limit(1024);
        diskFull = CatchAs<Config::InvalidSettingsConfigFile>([&] { file.WriteSettings(large); });
    }
    JsonLocalConfig inMissingFolder((folder.path / "missing").string());
    const auto missingFolder = CatchAs<Config::InvalidSettingsConfigFile>(
        [&] { inMissingFolder.WriteSettings(new Poco::JSON::Object()); });

    for (const auto& error : {notUtf8, diskFull})
    {
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "Unable to write the settings config file");
    }
    ASSERT_TRUE(missingFolder);
    EXPECT_EQ(missingFolder->message, "Unable to open the settings config file");
    EXPECT_EQ(ReadText(file.GetPath()), before);
    EXPECT_EQ(fs::directory_iterator(folder.path)->path().filename(), JsonLocalConfig::FileName)
        << "no temporary file is left";
    // A write must not create the configuration folder by itself.
    EXPECT_FALSE(fs::exists(folder.path / "missing"));
}

TEST_F(LocalSettingsFileTest, ExistsAndRemove)
{
    EXPECT_FALSE(JsonLocalConfig::Exists(folder.path.string()));
    // Removing an absent file counts as success: the result says that nothing is left, not that
    // something was deleted.
    EXPECT_TRUE(file.Remove()) << "nothing to remove";

    file.CreateEmpty();
    EXPECT_TRUE(JsonLocalConfig::Exists(folder.path.string()));
    EXPECT_TRUE(file.Remove());
    EXPECT_FALSE(fs::exists(file.GetPath()));

    // A folder in the file's place counts as present; a non-empty one cannot be removed.
    fs::create_directories(fs::path(file.GetPath()) / "inside");
    EXPECT_TRUE(JsonLocalConfig::Exists(folder.path.string()));
    EXPECT_FALSE(file.Remove());
}

TEST(LocalSettingsFilePath, EmptyFolderNamesTheBareFile)
{
    EXPECT_EQ(JsonLocalConfig("").GetPath(), "localSettings.json");
    EXPECT_EQ(JsonLocalConfig("/etc/zt").GetPath(), "/etc/zt/localSettings.json");
    EXPECT_EQ(JsonLocalConfig("/etc/zt/").GetPath(), "/etc/zt/localSettings.json");
}

TEST(JsonSettingValueTest, BadValuesAreRefusedWithoutQuotingThem)
{
    const struct
    {
        const SettingDefinition* definition;
        Poco::Dynamic::Var value;
    } cases[] = {
        {&Uint32Definition, std::string("12x")},
        {&Uint32Definition, std::string("-1")},
        {&Uint32Definition, std::string("4294967296")},
        {&Uint32Definition, std::string("")},
        {&Uint32Definition, -5},
        {&Uint64Definition, std::string("18446744073709551616")},
        {&ListDefinition, std::string("single-value")},
        {&EncryptedDefinition, std::string("not base64!")},
    };
    for (const auto& bad : cases)
    {
        SCOPED_TRACE(bad.value.toString());
        try
        {
            JsonSettingValue::FromJson(*bad.definition, bad.value);
            ADD_FAILURE() << "accepted";
        }
        catch (const std::exception& error)
        {
            // Poco's own exceptions are std::exceptions too; what() is what reaches a log.
            if (!bad.value.toString().empty())
            {
                // Searching for an empty string finds it at position 0 in any text, so the empty
                // case would fail here without the condition above.
                EXPECT_EQ(std::string(error.what()).find(bad.value.toString()), std::string::npos);
            }
        }
    }
}

TEST(JsonSettingValueTest, KindsWithoutANativeFormAreLeftOut)
{
    // An 8-bit number is a kind the JSON form does not cover. Both directions answer with an empty
    // result instead of throwing, so a caller has to check for it.
    const auto other = Definition("Cache.id", TupleElement::FromUInt8(1), SettingDefinition::None);
    Config::Setting setting;
    setting.section = "Cache";
    setting.name = "id";
    setting.value = MakeTuple(std::uint8_t{1});

    EXPECT_TRUE(JsonSettingValue::ToJson(other, setting, setting.value).isEmpty());
    EXPECT_EQ(JsonSettingValue::FromJson(other, std::string("1")).GetSize(), 0u);
}

} // namespace

} // namespace LocalSettingsFileTestLocal
