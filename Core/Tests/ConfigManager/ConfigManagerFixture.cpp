#include "ConfigManagerFixture.h"

#include "Support/Actors/HoldingActor.h"
#include "Support/Actors/RunInActor.h"

#include <boost/uuid/uuid_generators.hpp>

namespace ConfigManagerTest {

namespace {

using Definition = Config::SettingDefinition;

Definition Entry(const std::string& section, const std::string& name,
                 const TupleElement& defaultValue, std::uint8_t edit, std::uint8_t encryption,
                 std::uint8_t scopes, Config::SettingValidator validator = {})
{
    return Config::MakeSettingEntry(
        {section, name},
        Config::SettingProperties(defaultValue, Definition::Immediate, edit, Definition::Basic,
                                  encryption, scopes, "", "", std::move(validator), {}, {}));
}

} // namespace

Config::SettingDefinitionList TestDefinitions()
{
    const auto atMostThousand = [](const TupleElement& value) {
        return value.GetType() == TupleElementType::UInt32 && value.GetWord() <= 1000;
    };
    const std::uint8_t both = Definition::Local | Definition::Global;
    return {
        Entry("Cache", "size", TupleElement::FromUInt32(10), Definition::Yes, Definition::None,
              both, atMostThousand),
        Entry("Cache", "mode", TupleElement::FromString("fast"), Definition::Yes, Definition::None,
              both),
        Entry("Cache", "secret", TupleElement::FromString(""), Definition::Yes,
              Definition::ClientAndServerSide, Definition::Global),
        Entry("Cache", "token", TupleElement::FromString(""), Definition::Yes,
              Definition::ClientSide, both),
        Entry("Cache", "serverKey", TupleElement::FromString("none"), Definition::Yes,
              Definition::ServerSide, Definition::Global),
        Entry("Cache", "serverOnly", TupleElement::FromUInt32(0), Definition::Yes, 3,
              Definition::Global),
        Entry("Cache", "internal", TupleElement::FromUInt32(1), Definition::No, Definition::None,
              both),
        Entry("Cache", "admin", TupleElement::FromUInt32(0), Definition::Admin, Definition::None,
              both),
        Entry("Cache", "hubOnly", TupleElement::FromUInt32(0), Definition::HubOnly,
              Definition::None, both),
        Entry("Cache", "globalOnly", TupleElement::FromUInt32(0), Definition::Yes, Definition::None,
              Definition::Global),
        Entry("Cache", "localOnly", TupleElement::FromUInt32(0), Definition::Yes, Definition::None,
              Definition::Local),
        Entry("System", "logLevel", TupleElement::FromUInt32(6), Definition::Yes, Definition::None,
              both),
        Entry("Other", "flag", TupleElement::FromUInt32(0), Definition::Yes, Definition::None,
              both),
    };
}

ConfigManagerFixture::ConfigManagerFixture()
{
    metaStoreRef = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [this] {
        auto created = std::make_unique<FakeMetaStore>(journal);
        metaStore = created.get();
        return created;
    });
    lockingRef = system.CreateActorOf(system.GetDefaultDispatcher(), "KeyRangeLocking", [this] {
        auto created = std::make_unique<RecordingLocking>(journal);
        locking = created.get();
        return created;
    });
    synchronizerRef = system.CreateActorOf(system.GetDefaultDispatcher(), "Synchronizer", [this] {
        auto created = std::make_unique<FakeSynchronizer>(journal);
        synchronizer = created.get();
        return created;
    });
    holderRef = system.CreateActorOf(system.GetDefaultDispatcher(), "Holder",
                                     [] { return std::make_unique<ActorsTest::HoldingActor>(); });
    system.RunUntilIdle();
    StartManager(Options());
}

void ParkNextCommit(FakeMetaStore& store, const ActorRef& holder)
{
    store.beforeCommit = [holder] {
        CurrentActor()->AwaitCall(0, holder, &ActorsTest::Held::Wait);
    };
}

void ReleaseParkedCommits(TestActorSystem& system, const ActorRef& holder)
{
    ActorsTest::RunInActor<ActorsTest::HoldingActor>(
        system, holder, [](ActorsTest::HoldingActor& held) { held.AnswerAll(0); });
    system.RunUntilIdle();
}

void ConfigManagerFixture::ParkNextCommit()
{
    ConfigManagerTest::ParkNextCommit(*metaStore, holderRef);
}

void ConfigManagerFixture::ReleaseParkedCommit()
{
    ReleaseParkedCommits(system, holderRef);
}

void ConfigManagerFixture::StartManager(const Options& options)
{
    if (managerRef)
    {
        system.StopActor(managerRef, 30);
    }
    Config::ConfigManagerParams params;
    params.nodeId = options.nodeId;
    params.filespaceId = boost::uuids::string_generator()("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    params.keyStackVersion = options.keyStackVersion;
    if (options.withMetaStore)
    {
        params.metaStore = metaStoreRef;
    }
    if (options.withLocking)
    {
        params.keyRangeLocking = lockingRef;
    }
    params.synchronizer = synchronizerRef;
    params.userCrypto = options.userCrypto;
    params.serverCrypto = options.serverCrypto;
    const bool hub = options.hub;
    managerRef = system.CreateActorOf(
        system.GetDefaultDispatcher(), "ConfigManager" + std::to_string(++managerGeneration),
        [this, &params, hub] {
            auto created = std::make_unique<TestConfigManager>(std::move(params), journal, hub);
            manager = created.get();
            return created;
        });
    system.RunUntilIdle();
    Call(&ConfigManagerBase::AddDefinitions, TestDefinitions());
}

RecordingComponent& ConfigManagerFixture::AddComponent(const std::string& name)
{
    RecordingComponent* component = nullptr;
    system.CreateActorOf(system.GetDefaultDispatcher(), name, [this, &component, &name] {
        auto created = std::make_unique<RecordingComponent>(journal, name);
        component = created.get();
        return created;
    });
    system.RunUntilIdle();
    components[name] = component;
    return *component;
}

std::string ConfigManagerFixture::Effective(const std::string& section, const std::string& name)
{
    return Call(&ConfigManagerBase::GetTargetSetting, section, name).ValueToString();
}

std::vector<std::string> ConfigManagerFixture::JournalOf(const std::string& prefix) const
{
    std::vector<std::string> entries;
    for (const auto& entry : journal)
    {
        if (entry.starts_with(prefix))
        {
            entries.push_back(entry);
        }
    }
    return entries;
}

} // namespace ConfigManagerTest
