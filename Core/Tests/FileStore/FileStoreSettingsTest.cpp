/*
 * Checks the file store's setting definitions, from the raw definition lists up to a running
 * actor. The early tests look definitions up with Definition and call their converters, validators
 * and CreateSetting directly, with Refusal turning a throw into text that can be compared. The
 * later tests build a SettingsRig, which registers the same two lists with a configuration manager
 * actor, so that scope rules, stored values and defaults go through the manager. The rig's steps
 * depend on order: the metadata store exists before the manager, the definitions are added before
 * a value is set, and the file store starts last because it reads its section from that manager.
 */
#include "FileStore/FileStore/FileStoreSettings.h"

#include "BlockStore/Common/BlockBufferPool.h"
#include "BlockStore/MemCache/MemCacheBlockStore.h"
#include "BlockStore/StageTestSupport.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/ScopedFilespaceVersion.h"
#include "ConfigManager/SettingName.h"
#include "ConfigManager/SettingValidationExceptions.h"
#include "FileStore/FileStore/FileStoreActor.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ConfigManager/LocalConfigManager.h"
#include "Support/FileSystem/CallLog.h"
#include "Support/FileSystem/RecordingMetaStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace FileStoreSettingsTestLocal {

// Searches the memory-cache list first, then the file-store list, by name alone without the
// section. The result refers into the list itself, so it stays usable only because the getters
// hand out the same list object on each call. A misspelt name throws rather than yielding a wrong
// definition.
const Config::SettingDefinition& Definition(const std::string& name)
{
    for (const auto* list :
         {&Config::GetFileStoreMemCacheSettings(), &Config::GetFileStoreSettings()})
    {
        for (const Config::SettingDefinition& definition : *list)
        {
            if (definition.name == name)
            {
                return definition;
            }
        }
    }
    throw std::runtime_error("no definition " + name);
}

// The plain message of what `action` throws; "" when it throws nothing.
template <typename Action>
std::string Refusal(Action&& action)
{
    // The wrapper type is tried first because its plain text comes from GetWhat, not from what().
    // Exceptions of neither type pass through to the test. An exception with an empty message
    // would look the same as acceptance.
    try
    {
        action();
    }
    catch (const ExceptionWrapperBase& error)
    {
        return error.GetWhat();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return {};
}

// The real configuration manager with the file-store definitions, its local scope in a map.
class SettingsRig
{
public:
    SettingsRig()
    {
        // The metadata store has to be created first: the manager's factory below passes this
        // reference to the manager's constructor.
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [] {
            return std::make_unique<ConfigTest::EmptyMetaStore>();
        });
        configManager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [this] {
                auto created = std::make_unique<ConfigTest::LocalConfigManager>(metaStore);
                // The raw pointer is taken before the object is handed over, since the actor
                // system owns it from then on. It lets Stored look inside the manager and must not
                // be used once that actor is gone.
                manager = created.get();
                return created;
            });
        system.RunUntilIdle();
        for (const auto* list :
             {&Config::GetFileStoreMemCacheSettings(), &Config::GetFileStoreSettings()})
        {
            ActorsTest::Call(system, configManager, &ConfigManagerBase::AddDefinitions, *list);
        }
    }

    // Sets the value in the local scope as a user would; the refusal's message, "" when
    // accepted.
    std::string SetLocal(const std::string& name, std::uint64_t value)
    {
        // The value travels as a 64-bit number under the section-qualified name, for example
        // "FileStore.MemCacheSize". That width suits MemCacheSize and StuckStateInterval, but the
        // validator of MemCachePrefetch refuses 64-bit values. Refusal relies on the actor's
        // exception coming back through the call.
        return Refusal([&] {
            ActorsTest::Call(system, configManager, &ConfigManagerBase::SetLocalConfig,
                             Config::SettingList{Config::Setting("FileStore." + name, value)},
                             ConfigManagerBase::CallerKind::User);
        });
    }

    // The stored local value's text, none when nothing is stored.
    std::optional<std::string> Stored(const std::string& name)
    {
        // Reads the manager's map directly instead of calling the actor, using the same qualified
        // name that SetLocal writes.
        const auto found = manager->local.find("FileStore." + name);
        if (found == manager->local.end())
        {
            return std::nullopt;
        }
        return found->second.ValueToString();
    }

    // Starts a live "FileStore" actor over a metadata store and a downstream sink of its own;
    // the actor reads its section from this rig's manager.
    FileStore::FileStoreActor* StartFileStore()
    {
        fileMetaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "FileMetaStore", [] {
            return std::make_unique<RecordingMetaStore>(std::make_shared<CallLog>());
        });
        downstream = system.CreateActorOf(system.GetDefaultDispatcher(), "Compressor",
                                          [] { return std::make_unique<StageTest::NextStore>(); });
        // Lets both dependencies settle before the store that is given their references is
        // created.
        system.RunUntilIdle();
        FileStore::FileStoreActor::Params params;
        params.downstream = downstream;
        params.metaStore = fileMetaStore;
        params.nodeId = 3;
        FileStore::FileStoreActor* started = nullptr;
        // The factory captures local variables by reference, so it must have run before this
        // function returns. The returned pointer is borrowed from the actor system, and stays null
        // if the factory never ran.
        fileStore = system.CreateActorOf(system.GetDefaultDispatcher(), "FileStore", [&] {
            auto made = std::make_unique<FileStore::FileStoreActor>(params);
            started = made.get();
            return made;
        });
        system.RunUntilIdle();
        return started;
    }

    // Member order matters: the version scope is entered before the actor system is built and left
    // only after the system is destroyed, as members are destroyed in reverse order.
    ScopedFilespaceVersion version{FilespaceVersion::V10};
    TestActorSystem system;
    ActorRef metaStore;
    ActorRef configManager;
    ConfigTest::LocalConfigManager* manager = nullptr;
    ActorRef fileMetaStore;
    ActorRef downstream;
    ActorRef fileStore;
};

const char* const Refused = "Invalid value! Setting validation failed.";

} // namespace FileStoreSettingsTestLocal

using namespace FileStoreSettingsTestLocal;

TEST(FileStoreSettingsTest, TheTwoListsHoldTheirDefinitionsInOrderWithTheirAttributesAndTexts)
{
    struct Row
    {
        const Config::SettingDefinitionList* list;
        std::size_t position;
        const char* name;
        std::string defaultText;
        std::vector<int> kinds; // effect, edit, third, encryption, scopes
        bool inputConverter;
        bool displayConverter;
        const char* description;
        const char* hint;
    };
    const Row rows[] = {
        {&Config::GetFileStoreMemCacheSettings(),
         0,
         "MemCacheSize",
         "268435456",
         {0, 1, 0, 1, 3},
         true,
         true,
         "In-memory data cache size. The default is 64MiB.",
         "Set to 0 to disable in-memory cache. Max 1TiB. Supported unit suffixes: M(iB), G(iB)."},
        {&Config::GetFileStoreMemCacheSettings(),
         1,
         "MemCachePrefetch",
         "1",
         {0, 1, 0, 1, 3},
         true,
         false,
         "When enabled, prefetched data is stored in the in-memory cache in addition to the "
         "persistent data cache.",
         "0 = disabled, 1 = enabled (default)"},
        {&Config::GetFileStoreSettings(),
         0,
         "StuckStateInterval",
         "7200",
         {0, 2, 0, 1, 2},
         false,
         false,
         "The Stuck State Interval represents the length of time that has elapsed since the last "
         "known activity observed for that unique upload. Once this interval has been reached, "
         "the visible icon indicating an upload is in progress will change to indicate that "
         "there is a problem with that upload. Default value is 7200 seconds (2 hours).",
         "Min 1 second. Max 2,592,000 seconds (30 days)."},
    };
    EXPECT_EQ(Config::GetFileStoreMemCacheSettings().size(), 2u);
    EXPECT_EQ(Config::GetFileStoreSettings().size(), 1u);
    // Comparing addresses, not contents, proves that each getter returns one shared list, which
    // the references from Definition and the pointers in the rows depend on.
    EXPECT_EQ(&Config::GetFileStoreSettings(), &Config::GetFileStoreSettings());
    EXPECT_EQ(&Config::GetFileStoreMemCacheSettings(), &Config::GetFileStoreMemCacheSettings());
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const Config::SettingDefinition& definition = row.list->at(row.position);
        const Config::SettingProperties& p = definition.properties;
        EXPECT_EQ(definition.section, "FileStore");
        EXPECT_EQ(definition.name, row.name);
        EXPECT_EQ(p.defaultValue.Get(0).ToString(), row.defaultText);
        // The five attributes are packed in the order of Row::kinds, with level in third place, so
        // one mismatch prints them all together.
        EXPECT_EQ((std::vector<int>{p.effect, p.edit, p.level, p.encryption, p.scopes}), row.kinds);
        EXPECT_EQ(static_cast<bool>(p.inputConverter), row.inputConverter);
        EXPECT_EQ(static_cast<bool>(p.displayConverter), row.displayConverter);
        EXPECT_EQ(p.description, row.description);
        EXPECT_EQ(p.typeDescription, row.hint);
        // This must be an assertion that ends the test, because the next line calls the validator.
        // That line then checks that each default passes its own rule.
        ASSERT_TRUE(p.validator);
        EXPECT_TRUE(p.validator(p.defaultValue.Get(0)));
    }
    EXPECT_EQ(Config::EditToString(Definition("StuckStateInterval").properties.edit), "Admin");
    // 268435456 / 1048576 = 256, hence the text "256MiB".
    EXPECT_EQ(Definition("MemCacheSize").properties.displayConverter("268435456"), "256MiB");
}

TEST(FileStoreSettingsTest, ValuesOutsideTheirRuleAreRefused)
{
    struct Case
    {
        const char* name;
        std::uint64_t value;
        bool accepted;
    };
    // The rows sit on both sides of each limit. A cache size is 0 or whole MiB up to 1 TiB:
    // 1572864 is 1.5 MiB and is refused although it is in range, and 1099512676352 is 1 TiB plus 1
    // MiB. The interval runs from 1 to 2592000, so 0 does not switch it off.
    const Case cases[] = {
        {"MemCacheSize", 0, true},
        {"MemCacheSize", 1048576, true},
        {"MemCacheSize", 1099511627776ull, true},
        {"MemCacheSize", 1048575, false},
        {"MemCacheSize", 1572864, false},
        {"MemCacheSize", 1099512676352ull, false},
        {"MemCachePrefetch", 0, true},
        {"MemCachePrefetch", 1, true},
        {"MemCachePrefetch", 2, false},
        {"StuckStateInterval", 0, false},
        {"StuckStateInterval", 1, true},
        {"StuckStateInterval", 2592000, true},
        {"StuckStateInterval", 2592001, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << " = " << c.value);
        const Config::SettingDefinition& definition = Definition(c.name);
        const std::string message = Refusal([&] {
            // The casts choose the width of the setting's default, 32 bits for the prefetch flag
            // and 64 for the others. With the wrong width even a good number would be refused, and
            // the table would no longer test the limits.
            if (std::string(c.name) == "MemCachePrefetch")
            {
                definition.CreateSetting(static_cast<unsigned int>(c.value));
            }
            else
            {
                definition.CreateSetting(static_cast<unsigned long long>(c.value));
            }
        });
        EXPECT_EQ(message, c.accepted ? "" : Refused);
    }
    // A value of another width than the default's is refused whatever its number.
    EXPECT_FALSE(Definition("MemCacheSize").properties.validator(TupleElement::FromUInt32(0)));
    // The numbers here, 1 and below it 5, are within their rules, so only the width can cause the
    // refusal.
    EXPECT_FALSE(Definition("MemCachePrefetch").properties.validator(TupleElement::FromUInt64(1)));
    EXPECT_FALSE(
        Definition("StuckStateInterval").properties.validator(TupleElement::FromUInt32(5)));
}

// Texts as users type them: the definition's input converter, then the definition's checks.
TEST(FileStoreSettingsTest, TypedTextsAreConvertedBeforeTheyAreChecked)
{
    struct Case
    {
        const char* name;
        const char* text;
        std::string refusal; // "" accepted, "*" refused in the parser's own words
        std::string stored;
    };
    // Suffixes are binary: "64M" gives 64 * 1048576 = 67108864. "100K" parses to 102400, which is
    // not whole MiB, and "2T" exceeds the maximum, so both fail in the validator. "lots", "maybe"
    // and "-1" already fail in conversion.
    const Case cases[] = {
        {"MemCacheSize", "64M", "", "67108864"},    {"MemCacheSize", "1T", "", "1099511627776"},
        {"MemCacheSize", "100K", Refused, ""},      {"MemCacheSize", "2T", Refused, ""},
        {"MemCacheSize", "lots", "*", ""},          {"MemCachePrefetch", "Yes", "", "1"},
        {"MemCachePrefetch", "TRUE", "", "1"},      {"MemCachePrefetch", "no", "", "0"},
        {"MemCachePrefetch", "2", Refused, ""},     {"MemCachePrefetch", "maybe", "*", ""},
        {"StuckStateInterval", "3600", "", "3600"}, {"StuckStateInterval", "-1", "*", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.name << " = " << c.text);
        const Config::SettingDefinition& definition = Definition(c.name);
        std::string stored;
        // The assignment comes last, so a throw from either the conversion or the check leaves
        // `stored` empty, as the refused rows expect.
        const std::string refusal = Refusal([&] {
            stored =
                definition.CreateSetting(definition.ConvertInput(c.text, "set")).ValueToString();
        });
        if (c.refusal == "*")
        {
            // Asks only for some message, so the parser's wording may change without breaking the
            // test.
            EXPECT_NE(refusal, "");
        }
        else
        {
            EXPECT_EQ(refusal, c.refusal);
        }
        EXPECT_EQ(stored, c.stored);
    }
}

// Through the configuration manager: the stuck-state interval is global only, and a refused
// value stores nothing.
TEST(FileStoreSettingsTest, TheManagerRefusesTheLocalScopeForTheStuckStateInterval)
{
    SettingsRig rig;
    // 67108864 is 64 MiB and is stored; the 1.5 MiB that follows is refused, and the first value
    // must still be there afterwards.
    EXPECT_EQ(rig.SetLocal("MemCacheSize", std::uint64_t{67108864}), "");
    EXPECT_EQ(rig.SetLocal("MemCacheSize", std::uint64_t{1572864}), Refused);
    EXPECT_EQ(rig.Stored("MemCacheSize"), "67108864");
    // 60 lies within the interval's range, so the refusal comes from the scope and not from the
    // validator.
    EXPECT_EQ(rig.SetLocal("StuckStateInterval", std::uint64_t{60}),
              "Trying to set global only setting locally. Use --global option.");
    EXPECT_EQ(rig.Stored("StuckStateInterval"), std::nullopt);
}

// Nothing set anywhere: the actor takes the definitions' defaults from the manager.
TEST(FileStoreSettingsTest, AtTheDefaultsALiveStoreKeepsPrefetchedBlocksIn256MiBFor7200Seconds)
{
    // The buffer pool is a shared instance that outlives the rig, so its block size is set before
    // any store starts.
    BlockBufferPool::Instance().SetDataSize(4096);
    {
        SettingsRig rig;
        const FileStore::FileStoreActor* actor = rig.StartFileStore();
        ASSERT_NE(actor, nullptr);
        ASSERT_NE(actor->GetCore(), nullptr);
        EXPECT_EQ(actor->GetMemCache()->GetEffectiveSize(), 268435456u);
        EXPECT_TRUE(actor->GetMemCache()->IsMemCachePrefetch());
        // The core holds the interval in nanoseconds: 7200 * 1,000,000,000 = 7200000000000.
        EXPECT_EQ(actor->GetCore()->GetSettings().stuckStateInterval, 7200000000000ull);
        // The store is stopped and its remaining work run while the rig's other actors still
        // exist.
        rig.system.StopActor(rig.fileStore, 10);
        rig.system.RunUntilIdle();
    }
    // Drained only after the inner scope has destroyed the rig, and with it the store that uses
    // the pool.
    BlockBufferPool::Instance().Drain();
}
