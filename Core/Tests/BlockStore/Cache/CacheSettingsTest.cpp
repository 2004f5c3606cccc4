/*
 * Pins down the data cache settings: the published definitions, their validators, the conversion
 * of a typed size to a stored one, and the page arithmetic of the settings struct. The tests look
 * definitions up by name in the one list the config code hands out, and change nothing in it. A
 * typed size goes through ConvertInput to a MiB count held as text, and CreateSetting then
 * validates it and yields the value. The last test stands apart and works in bytes and pages.
 */
#include "BlockStore/Cache/Interfaces/CacheSettings.h"

#include "Common/BasicTypes/Exceptions.h"
#include "Common/ThrownMessage.h"
#include "Common/Tuple/Tuple.h"
#include "ConfigManager/SettingValidationExceptions.h"

#include <boost/lexical_cast.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace CacheSettingsTestLocal {

// Returns a reference into the shared list, not into a copy. It stays usable after the call
// because the list is the same object on each call, which the first test checks by address. An
// unknown name throws and so fails the test that asked for it.
const Config::SettingDefinition& Definition(const std::string& name)
{
    for (const Config::SettingDefinition& definition : Config::GetDataCacheSettings())
    {
        if (definition.name == name)
        {
            return definition;
        }
    }
    throw std::runtime_error("no definition " + name);
}

TEST(CacheSettingsTest, DefinitionsInOrderWithTheirKindsDefaultsAndTexts)
{
    struct Row
    {
        const char* name;
        std::string defaultText; // the default element's text form
        // The order must match the list built from the properties in the loop: {0, 1, 0, 1, 3} for
        // Size means effect 0, edit 1, level 0, encryption 1 and scopes 3.
        std::vector<int> kinds;  // effect, edit, level, encryption, scopes
        const char* description;
        const char* hint;
    };
    const std::vector<Row> rows = {
        {"Size",
         "25600",
         {0, 1, 0, 1, 3},
         "Local data cache size. The default is 25GiB. 80% of the size is available for pinning.",
         "Min 100MiB. Max 10TiB. Supported units: M(iB), G(iB), T(iB)."},
        {"Enabled",
         "1",
         {1, 0, 2, 1, 3},
         "Flag denoting whether the data cache is enabled.",
         "Boolean flag, 0 - False, 1 - True (default)"},
        {"Persistence",
         "\"disk\"",
         {1, 0, 2, 1, 3},
         "Persistence location of the data cache.",
         "String constant. One of 'disk'(default), 'memory'"},
        {"UploadDelay",
         "2000",
         {1, 0, 2, 1, 3},
         "The time dirty data stays on the local cache before it is picked for upload.",
         "Milliseconds - integer between 1 and 2^32 - 1"},
        {"ScheduleUploadInterval",
         "500",
         {1, 0, 2, 1, 3},
         "Interval at which we check if there is dirty data ready for upload.",
         "Milliseconds - integer between 1 and 2^32 - 1"},
        {"PageIndexFlushInterval",
         "5",
         {1, 0, 2, 1, 3},
         "Interval at which the data cache flushes its book keeping DB to disk. 0 means never.",
         "Seconds - integer between 0 and 2^32 - 1"},
        {"Location",
         "\"\"",
         {1, 1, 0, 1, 1},
         "Change the location of your data cache.",
         "A locally attached USB 3.0 or greater, or SSD or NVMe drive formatted as APFS or NTFS. "
         "macOS typically mounts devices at \"/Volumes/\". Windows devices can be accessed by "
         "Drive Letter, for example: \"E:\\\"."},
        {"LocationEffective",
         "\"\"",
         {0, 0, 2, 1, 3},
         "This will be different from the location config setting, only when the user set a new "
         "location and it is still not in effect",
         "A valid path to a folder on the local file system"},
        {"RetryResizeInterval",
         "10000",
         {0, 0, 2, 1, 3},
         "Interval at which we retry to resize the cache dynamically.",
         "Milliseconds - integer between 0 and 2^32 - 1"},
        {"Capacity", "1", {0, 0, 2, 1, 3}, "Local data cache size in bytes.", "Min 1, max 1_PiB"},
        {"Id",
         "\"\"",
         {0, 0, 2, 1, 3},
         "Local data cache id.",
         "Id to identify if the existing cache is this user's."},
    };
    const Config::SettingDefinitionList& definitions = Config::GetDataCacheSettings();
    EXPECT_EQ(&definitions, &Config::GetDataCacheSettings());
    // Stops on a mismatch because the loop indexes both lists with one counter and could run past
    // the shorter one.
    ASSERT_EQ(definitions.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const Config::SettingDefinition& definition = definitions[i];
        const Row& row = rows[i];
        EXPECT_EQ(definition.section, "DataCache");
        EXPECT_EQ(definition.name, row.name);
        EXPECT_EQ(definition.properties.defaultValue.Get(0).ToString(), row.defaultText)
            << row.name;
        const Config::SettingProperties& p = definition.properties;
        EXPECT_EQ((std::vector<int>{p.effect, p.edit, p.level, p.encryption, p.scopes}), row.kinds)
            << row.name;
        EXPECT_EQ(p.description, row.description);
        EXPECT_EQ(p.typeDescription, row.hint);
        // Only the size converts what users type and see.
        const bool isSize = definition.name == "Size";
        EXPECT_EQ(static_cast<bool>(p.inputConverter), isSize) << row.name;
        EXPECT_EQ(static_cast<bool>(p.displayConverter), isSize) << row.name;
        // Every default passes its own validator.
        if (p.validator)
        {
            EXPECT_TRUE(p.validator(p.defaultValue.Get(0))) << row.name;
        }
    }
    // The integer width is part of the contract: the Size validator refuses a 64-bit 100 and the
    // Capacity validator refuses a 32-bit 1, as the next test shows.
    EXPECT_EQ(Definition("Size").GetValueType(),
              static_cast<std::uint8_t>(TupleElementType::UInt32));
    EXPECT_EQ(Definition("Capacity").GetValueType(),
              static_cast<std::uint8_t>(TupleElementType::UInt64));
    // Id has no validator, hence the guard in the loop above and no row for it in the next test,
    // which calls validators unguarded.
    EXPECT_FALSE(Definition("Id").properties.validator);
}

// Numeric ranges are probed at their edges, and the element type counts as much as the number: a
// fitting value in the wrong width or as text is refused, except that Enabled takes a 64-bit 1
// too.
TEST(CacheSettingsTest, ValidatorsAcceptExactlyTheirRanges)
{
    struct Case
    {
        const char* name;
        Tuple value;
        bool accepted;
    };
    const std::uint64_t pebibyte = std::uint64_t{1} << 50;
    // Size counts MiB, so its upper edge is 10 * 1024 * 1024 = 10485760, which is 10 TiB. Text is
    // matched exactly: a capital letter or a trailing space makes Persistence fail. Zero is
    // refused for the two upload intervals but accepted for PageIndexFlushInterval and
    // RetryResizeInterval.
    const std::vector<Case> cases = {
        {"Size", MakeTuple(std::uint32_t{0}), false},
        {"Size", MakeTuple(std::uint32_t{1}), true},
        {"Size", MakeTuple(std::uint32_t{10485760}), true},
        {"Size", MakeTuple(std::uint32_t{10485761}), false},
        {"Size", MakeTuple(std::uint64_t{100}), false},
        {"Enabled", MakeTuple(std::uint32_t{0}), true},
        {"Enabled", MakeTuple(std::uint32_t{1}), true},
        {"Enabled", MakeTuple(std::uint32_t{2}), false},
        {"Enabled", MakeTuple(std::uint64_t{1}), true},
        {"Enabled", MakeTuple(std::string("1")), false},
        {"Persistence", MakeTuple(std::string("disk")), true},
        {"Persistence", MakeTuple(std::string("memory")), true},
        {"Persistence", MakeTuple(std::string("Memory")), false},
        {"Persistence", MakeTuple(std::string("disk ")), false},
        {"Persistence", MakeTuple(std::uint32_t{0}), false},
        {"UploadDelay", MakeTuple(std::uint32_t{0}), false},
        {"UploadDelay", MakeTuple(std::uint32_t{1}), true},
        {"ScheduleUploadInterval", MakeTuple(std::uint32_t{0}), false},
        {"ScheduleUploadInterval", MakeTuple(std::uint32_t{4294967295u}), true},
        {"PageIndexFlushInterval", MakeTuple(std::uint32_t{0}), true},
        {"PageIndexFlushInterval", MakeTuple(std::uint64_t{5}), false},
        {"RetryResizeInterval", MakeTuple(std::uint32_t{0}), true},
        {"Location", MakeTuple(std::string("/mnt/ssd")), true},
        {"Location", MakeTuple(std::uint32_t{1}), false},
        {"LocationEffective", MakeTuple(std::string()), true},
        {"Capacity", MakeTuple(std::uint64_t{0}), false},
        {"Capacity", MakeTuple(std::uint64_t{1}), true},
        {"Capacity", MakeTuple(pebibyte), true},
        {"Capacity", MakeTuple(pebibyte + 1), false},
        {"Capacity", MakeTuple(std::uint32_t{1}), false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Definition(c.name).properties.validator(c.value.Get(0)), c.accepted)
            << c.name << " " << c.value.Get(0).ToString();
    }
}

// The parser reads a whole number with an optional unit, works in multiples of 1024 even for MB,
// and takes a bare number as bytes: 1048576 is stored as 1. The result is a MiB count as text, so
// 25GiB gives 25 * 1024 = 25600.
TEST(CacheSettingsTest, SizeIsTypedAsADataSizeAndStoredInMiB)
{
    const std::string errorText = "Cache size must be a whole number of MiB";
    struct Case
    {
        const char* typed;
        const char* stored;
    };
    for (const Case& c : {Case{"25GiB", "25600"}, Case{"25G", "25600"}, Case{"100M", "100"},
                          Case{"100MB", "100"}, Case{"100MiB", "100"}, Case{"1536MiB", "1536"},
                          Case{"1048576", "1"}, Case{"10TiB", "10485760"}})
    {
        EXPECT_EQ(Config::ParseDataCacheSize(c.typed, errorText), c.stored) << c.typed;
    }
    // 1000000 bytes is less than one MiB and is refused rather than rounded, as is 1536KiB below,
    // which is 1.5 MiB.
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { Config::ParseDataCacheSize("1000000", errorText); }),
              errorText);
    EXPECT_EQ(ThrownMessage<InvalidArgumentException>(
                  [&] { Config::ParseDataCacheSize("1536KiB", errorText); }),
              errorText);
    // The parser's own refusals pass through with their texts.
    for (const char* unreadable : {"1.5G", "G", "12Q", "ten"})
    {
        EXPECT_NE(ThrownMessage<InvalidArgumentException>(
                      [&] { Config::ParseDataCacheSize(unreadable, errorText); }),
                  errorText)
            << unreadable;
    }

    struct Shown
    {
        const char* stored;
        const char* shown;
    };
    // The display takes the largest unit that divides the size evenly: 25600 MiB is exactly 25
    // GiB, but 1536 MiB would be 1.5 GiB and stays in MiB.
    for (const Shown& s : {Shown{"25600", "25GiB"}, Shown{"1536", "1536MiB"},
                           Shown{"100", "100MiB"}, Shown{"10485760", "10TiB"}})
    {
        EXPECT_EQ(Config::FormatDataCacheSize(s.stored), s.shown) << s.stored;
    }
    // The formatter expects the stored form, a bare number. Text that already has a unit fails in
    // the numeric cast.
    EXPECT_THROW(Config::FormatDataCacheSize("25GiB"), boost::bad_lexical_cast);
    EXPECT_THROW(Config::FormatDataCacheSize(""), boost::bad_lexical_cast);
}

// Conversion and validation are separate steps: ConvertInput makes sure the text is a whole number
// of MiB, and the range is enforced later in CreateSetting. Code that stops after the first step
// can hold a size outside the range.
TEST(CacheSettingsTest, TypedSizeBecomesASettingOrIsRefusedClearly)
{
    const Config::SettingDefinition& size = Definition("Size");
    const std::string stored = size.ConvertInput("25GiB", "context");
    const Config::Setting setting = size.CreateSetting(stored);
    EXPECT_EQ(setting.GetValue().GetWord(), 25600u);
    EXPECT_EQ(size.properties.displayConverter(stored), "25GiB");

    // Above 10 TiB is a whole number of MiB but not a valid size.
    const std::string tooLarge = size.ConvertInput("11TiB", "context");
    // 11 TiB converts to 11 * 1048576 = 11534336 MiB, above the limit of 10485760, so it gets
    // through ConvertInput and fails here.
    EXPECT_THROW(size.CreateSetting(tooLarge), SettingValidationFailedException);
    EXPECT_THROW(size.CreateSetting(std::string("0")), SettingValidationFailedException);
    EXPECT_THROW(Definition("Persistence").CreateSetting(std::string("Memory")),
                 SettingValidationFailedException);
    EXPECT_EQ(
        Definition("Persistence").CreateSetting(std::string("memory")).GetValue().TextAsString(),
        "memory");
}

// SetSize raises a request to at least four pages and otherwise keeps the byte size as given. The
// page count is rounded down, so size may exceed pageCount * pageSize by less than a page.
TEST(CacheSettingsTest, SizeIsKeptAtFourPagesOrMoreAndCountsWholePages)
{
    BlockStore::CacheSettings settings(1024, true);
    EXPECT_EQ(settings.pageSize, 1024u);
    EXPECT_TRUE(settings.inMemory);
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.size, 0u);
    EXPECT_EQ(settings.pageCount, 0u);
    EXPECT_TRUE(settings.id.empty());

    struct Case
    {
        std::uint64_t requested;
        std::uint64_t size;
        std::uint64_t pageCount;
    };
    // With 1024-byte pages, 4095 is lifted to 4 * 1024 = 4096, while 10340 bytes keeps its size
    // but counts 10 pages, leaving 100 bytes over. The last case, 25 GiB, does not fit in 32 bits.
    for (const Case& c :
         {Case{0, 4096, 4}, Case{4095, 4096, 4}, Case{4096, 4096, 4},
          Case{10 * 1024 + 100, 10 * 1024 + 100, 10},
          Case{std::uint64_t{25600} << 20, std::uint64_t{25600} << 20, std::uint64_t{25600} << 10}})
    {
        settings.SetSize(c.requested);
        EXPECT_EQ(settings.size, c.size) << c.requested;
        EXPECT_EQ(settings.pageCount, c.pageCount) << c.requested;
    }
}

} // namespace CacheSettingsTestLocal
