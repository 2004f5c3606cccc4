/*
 * Checks the small value types and helpers around the key store: records that own their tuples,
 * the text forms of updates and ranges, hex output, the lookup of a snapshot by id, and the
 * migration and snapshot settings. Most checks compare exact text or exact setting properties, so
 * a change to a format, a name or a default has to be made here too. The tests share no state and
 * need no store.
 */
#include "KeyStore/Common/KeyValue.h"

#include "ConfigManager/SettingValidationExceptions.h"
#include "KeyStore/Common/BytesToHex.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "KeyStore/Common/MigrationSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace KeyValueTestLocal {

namespace {

Tuple MakeTuple(std::uint32_t number, const std::string& text)
{
    Tuple tuple;
    tuple.Append(TupleElement::FromUInt32(number));
    tuple.Append(TupleElement::FromString(text));
    return tuple;
}

TEST(KeyValueTest, OwnsCopiesOfTheViewsItIsMadeFrom)
{
    // The sources are held by pointer so that they can be destroyed before the record is read; a
    // record that kept only the views would then refer to freed tuples.
    auto key = std::make_unique<Tuple>(MakeTuple(1, "key"));
    auto value = std::make_unique<Tuple>(MakeTuple(2, "value"));
    const KeyValue record(ConstKeyValue{*key, *value});
    key.reset();
    value.reset();
    EXPECT_EQ(record.key.ToString(), "(1, \"key\")");
    EXPECT_EQ(record.value.ToString(), "(2, \"value\")");
}

TEST(KeyValueTest, BytesToHex)
{
    // 0x0A shows that a small byte keeps its leading zero, and 0xFF that a byte above 0x7F is not
    // sign-extended where char is signed.
    const char bytes[] = {'\x0A', '\xFF'};
    EXPECT_EQ(BytesToHex(bytes, bytes + 2, true, ':'), "0A:FF");
    // A separator of '\0' means none, so the bytes stand side by side instead of having a zero
    // character between them.
    EXPECT_EQ(BytesToHex(bytes, bytes + 2, true, '\0'), "0AFF");
    EXPECT_EQ(BytesToHex(bytes, bytes + 2, false, '\0'), "0aff");
    EXPECT_EQ(BytesToHex(bytes, bytes, true, ':'), "");
}

TEST(KeyValueTest, TextForms)
{
    KeyValueUpdate update;
    update.key = MakeTuple(1, "a");
    update.value = MakeTuple(2, "b");
    update.version = Version::FromNodeAndCounter(7, 42);
    const std::string key = update.key.ToString();
    const std::string value = update.value.ToString();

    // The expected text is built from the tuples' own ToString, so this test fixes only the frame
    // around them: the operation, the arrow and the version as node, colon, counter, here 7:42.
    EXPECT_EQ(FormatKeyValueUpdate(update),
              "KeyValueUpdate2(PUT, " + key + " -> " + value + ", 7:42)");
    // The brief form gives the size of the encoded value in place of its content.
    EXPECT_EQ(FormatKeyValueUpdateBrief(update), "KeyValueUpdate2(PUT, " + key + ", " +
                                                     std::to_string(update.value.GetSize()) +
                                                     " bytes, 7:42)");
    const char* bytes = update.value.GetData();
    // The raw form shows the value's encoded bytes as upper-case hex without separators, and its
    // text starts with KeyValueUpdate1 where the other two start with KeyValueUpdate2.
    EXPECT_EQ(FormatKeyValueUpdateRaw(update),
              "KeyValueUpdate1(PUT, " + key + " -> (" +
                  BytesToHex(bytes, bytes + update.value.GetSize(), true, '\0') + "), 7:42)");
    // A kind of 3 has to be printed as DELETE. Searching with rfind from position 0 can match only
    // at the start, which makes the check a prefix test.
    update.kind = static_cast<KeyStoreOperation>(3);
    EXPECT_EQ(FormatKeyValueUpdate(update).rfind("KeyValueUpdate2(DELETE, ", 0), 0u);

    const TupleRange range(MakeTuple(1, "a"), MakeTuple(9, "z"));
    std::ostringstream stream;
    stream << range;
    EXPECT_EQ(stream.str(), "{" + key + ", " + MakeTuple(9, "z").ToString() + "}");
    EXPECT_EQ(FormatTupleRange(range), stream.str());

    const KeyValue copied(update.key, update.value);
    // Equal content at a different address: the record made from two tuples holds a copy and does
    // not share their storage.
    EXPECT_EQ(copied.key.Compare(update.key), 0);
    EXPECT_NE(copied.key.GetData(), update.key.GetData());
}

// A minimal element type for FindSnapshotById, which here works on a struct defined by the test;
// the name serves only to tell which element was found.
struct Snapshot
{
    std::uint32_t id;
    std::string name;
};

TEST(KeyValueTest, FindSnapshotById)
{
    const std::vector<Snapshot> ordered{{1, "a"}, {3, "b"}, {7, "c"}};
    EXPECT_EQ(FindSnapshotById(3, ordered)->name, "b");
    // A missing id gives the end iterator, also when it falls between two ids that are present.
    EXPECT_EQ(FindSnapshotById(4, ordered), ordered.end());
    // The list need not be sorted. A plain binary search for 1 in {7, 3, 1} would move left from 3
    // and miss it at the end.
    const std::vector<Snapshot> unordered{{7, "c"}, {3, "b"}, {1, "a"}};
    EXPECT_EQ(FindSnapshotById(1, unordered)->name, "a");
    const std::vector<Snapshot> none;
    EXPECT_EQ(FindSnapshotById(1, none), none.end());
}

TEST(KeyValueTest, MigrationAndSnapshotSettings)
{
    const auto& migration = Config::GetFsMigrationSettings();
    // Both calls must return the same object, so references taken from the list by different
    // callers refer to one set of definitions.
    EXPECT_EQ(&migration, &Config::GetFsMigrationSettings());
    // Ends the test if the count differs, because the loop and the checks below use fixed indexes
    // up to 4.
    ASSERT_EQ(migration.size(), 5u);
    const std::vector<std::string> names{"Snapshot", "State", "StatsSync", "InitialFSVersion",
                                         "PreMigrationAuditFsEvents"};
    // The order counts as well as the names: StatsSync is read below as index 2, and the default
    // of the last setting as index 4.
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        EXPECT_EQ(migration[i].section, "FsMigration");
        EXPECT_EQ(migration[i].name, names[i]);
        EXPECT_EQ(migration[i].properties.scopes, Config::SettingDefinition::Global);
        EXPECT_EQ(migration[i].properties.encryption, Config::SettingDefinition::None);
        EXPECT_EQ(migration[i].properties.level, Config::SettingDefinition::Internal);
        EXPECT_EQ(migration[i].properties.edit, Config::SettingDefinition::No);
    }
    // The default is the largest value 32 bits can hold, so it has to be read as unsigned.
    EXPECT_EQ(migration[4].GetDefaultSetting().AsUint32(), 4294967295u);

    // StatsSync takes boolean words and refuses anything but 0 and 1.
    const auto& statsSync = migration[2];
    EXPECT_EQ(statsSync.CreateSetting(statsSync.ConvertInput("Yes", "")).AsUint32(), 1u);
    EXPECT_THROW(statsSync.CreateSetting(2), SettingValidationFailedException);

    const auto& snapshots = Config::GetSnapshotsSettings();
    EXPECT_EQ(&snapshots, &Config::GetSnapshotsSettings());
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].section, "Snapshots");
    EXPECT_EQ(snapshots[0].name, "Enabled");
    EXPECT_EQ(snapshots[0].GetDefaultSetting().AsUint32(), 1u);
    EXPECT_EQ(snapshots[0].properties.typeDescription, " 0 - Disabled; 1 - Enabled (Default)");
    // Only the two values named in the description are accepted; 5 is refused when the setting is
    // created.
    EXPECT_THROW(snapshots[0].CreateSetting(5), SettingValidationFailedException);
}

} // namespace

} // namespace KeyValueTestLocal
