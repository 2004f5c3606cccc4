#include "ObjectStore/RemoteCache/RemoteCacheActor.h"

#include "Actors/ActorEventHandler.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ObjectStore/RemoteCache/RemoteCacheControl.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"
#include "Support/ConfigManager/LocalConfigManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace RemoteCacheActorTestLocal {

using Configurations = std::vector<std::optional<RemoteCacheConfiguration>>;
using Handler =
    ActorEventHandler<RemoteCacheControl, const std::optional<RemoteCacheConfiguration>&>;

// An observer that records every configuration it is told.
class RecordingStore final : public CallableActor<RemoteCacheControl>
{
public:
    explicit RecordingStore(std::shared_ptr<Configurations> told)
        : told(std::move(told))
    {}

    void ChangedRemoteCacheConfiguration(
        const std::optional<RemoteCacheConfiguration>& configuration) override
    {
        told->push_back(configuration);
    }

private:
    std::shared_ptr<Configurations> told;
};

const Config::SettingDefinition& LocationDefinition()
{
    return Config::GetRemoteCacheSettings().at(0);
}

// Whether a text typed by a user is stored: normalised, then validated.
bool Accepts(const std::string& text)
{
    const Config::SettingDefinition& definition = LocationDefinition();
    return definition.properties.validator(
        TupleElement::FromString(definition.ConvertInput(text, "set")));
}

std::optional<RemoteCacheConfiguration> Cache(const std::string& location)
{
    return RemoteCacheConfiguration(location);
}

Config::SettingList Location(const std::string& value)
{
    return {Config::Setting("Corvelle.Location", value)};
}

class Rig
{
public:
    explicit Rig(bool isAdmin = true)
    {
        metaStore = system.CreateActorOf(system.GetDefaultDispatcher(), "MetaStore", [] {
            return std::make_unique<ConfigTest::EmptyMetaStore>();
        });
        manager =
            system.CreateActorOf(system.GetDefaultDispatcher(), "ClientConfigManager", [this] {
                auto created = std::make_unique<ConfigTest::LocalConfigManager>(metaStore);
                local = created.get();
                return created;
            });
        system.RunUntilIdle();
        ActorsTest::Call(system, manager, &ConfigManagerBase::AddDefinitions,
                         Config::GetRemoteCacheSettings());
        this->isAdmin = isAdmin;
    }

    const ActorRef& Start()
    {
        cache = system.CreateActorOf(
            system.GetDefaultDispatcher(), RemoteCacheActor::ActorName,
            [this] { return std::make_unique<RemoteCacheActor>(manager, isAdmin); });
        system.RunUntilIdle();
        return cache;
    }

    // An observer actor and the handler that reaches it.
    std::shared_ptr<Handler> AddStore(const std::string& name, std::shared_ptr<Configurations> told)
    {
        const ActorRef store = system.CreateActorOf(system.GetDefaultDispatcher(), name, [told] {
            return std::make_unique<RecordingStore>(told);
        });
        system.RunUntilIdle();
        stores.push_back(store);
        return std::make_shared<Handler>(store,
                                         &RemoteCacheControl::ChangedRemoteCacheConfiguration);
    }

    template <typename Method, typename... Args>
    auto Call(const ActorRef& target, Method method, Args&&... args)
    {
        return ActorsTest::Call(system, target, method, std::forward<Args>(args)...);
    }

    // Sets the location as a user would.
    void SetLocation(const std::string& text)
    {
        Call(manager, &ConfigManagerBase::SetLocalConfig,
             Location(LocationDefinition().ConvertInput(text, "set")),
             ConfigManagerBase::CallerKind::User);
    }

    TestActorSystem system;
    ActorRef metaStore;
    ActorRef manager;
    ConfigTest::LocalConfigManager* local = nullptr;
    ActorRef cache;
    std::vector<ActorRef> stores;
    bool isAdmin = true;
};

} // namespace RemoteCacheActorTestLocal

TEST(RemoteCacheActorTest, TheLocationSettingIsDefinedAsTheClientShowsIt)
{
    const auto& definitions = Config::GetRemoteCacheSettings();
    ASSERT_EQ(definitions.size(), 1u);
    const Config::SettingDefinition& definition = definitions[0];
    EXPECT_EQ(definition.section, "Corvelle");
    EXPECT_EQ(definition.name, "Location");
    const Config::SettingProperties& p = definition.properties;
    EXPECT_EQ(definition.GetDefaultSetting().AsString(), "");
    EXPECT_EQ(p.description, "Location of the Corvelle proxy.");
    EXPECT_EQ(p.typeDescription, "IP or hostname (and optionally port).");
    EXPECT_EQ(Config::EffectToString(p.effect), "Immediate");
    EXPECT_EQ(Config::EditToString(p.edit), "Yes");
    EXPECT_EQ(p.level, 0);
    EXPECT_EQ(p.encryption, 1);
    EXPECT_EQ(p.scopes, 3);
    EXPECT_FALSE(p.displayConverter);
    EXPECT_EQ(&definitions, &Config::GetRemoteCacheSettings()) << "built once";
}

TEST(RemoteCacheActorTest, TheValidatorTakesAHostWithAnOptionalPortAndScheme)
{
    namespace L = RemoteCacheActorTestLocal;
    struct Case
    {
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"   ", true},
        {"192.168.1.10", true},
        {"192.168.1.10:8080", true},
        {"cache-1.example.com:1", true},
        {"cache.example.com:65535", true},
        {"http://cache:3128", true},
        {"https://cache", true},
        {"  HTTPS://Cache.Example.COM:443 ", true},
        {"[::1]:8080", true},
        {"ftp://cache", false},
        {"cache:0", false},
        {"cache:65536", false},
        {"cache:", false},
        {"cache/", false},
        {"http://cache/path", false},
        {"cache?q=1", false},
        {"cache#top", false},
        {"ca_che", false},
        {"host.1.2.3.example", false},
        {"1.2.3", false},
        {"user@cache", false},
        {"http://user:secret@cache", false},
        {"cache name", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(L::Accepts(c.text), c.accepted) << "'" << c.text << "'";
    }
    EXPECT_FALSE(L::LocationDefinition().properties.validator(TupleElement::FromUInt32(1)));
    EXPECT_EQ(L::LocationDefinition().ConvertInput(" \tHTTP://Cache:80\n", "set"),
              "http://cache:80");
}

TEST(RemoteCacheActorTest, TheConfigurationFollowsTheLocation)
{
    namespace L = RemoteCacheActorTestLocal;
    L::Rig rig;
    rig.SetLocation("10.1.2.3:8080");
    const ActorRef cache = rig.Start();
    // The start takes the manager's value.
    EXPECT_EQ(rig.Call(cache, &RemoteCacheBase::GetConfiguration), L::Cache("10.1.2.3:8080"));
    EXPECT_FALSE(rig.Call(cache, &RemoteCacheBase::GetConfiguration)->useHttps);

    struct Case
    {
        std::string location;
        std::optional<RemoteCacheConfiguration> expected;
        bool useHttps;
    };
    for (const Case& c :
         {Case{"https://10.1.2.3:8080", L::Cache("https://10.1.2.3:8080"), true},
          Case{"http://10.1.2.3:8080", L::Cache("http://10.1.2.3:8080"), false},
          // Past the normaliser (as an old store may hold it): bytes compared.
          Case{"HTTPS://cache", L::Cache("HTTPS://cache"), false}, Case{"", std::nullopt, false}})
    {
        SCOPED_TRACE(c.location);
        rig.Call(cache, &Config::Configurable::Reconfigure, L::Location(c.location));
        const auto configuration = rig.Call(cache, &RemoteCacheBase::GetConfiguration);
        EXPECT_EQ(configuration, c.expected);
        EXPECT_EQ(configuration && configuration->useHttps, c.useHttps);
    }
}

TEST(RemoteCacheActorTest, EveryApplyTellsEveryObserverOnce)
{
    namespace L = RemoteCacheActorTestLocal;
    L::Rig rig;
    const ActorRef cache = rig.Start();
    auto first = std::make_shared<L::Configurations>();
    auto second = std::make_shared<L::Configurations>();
    const auto firstHandler = rig.AddStore("First", first);
    const auto secondHandler = rig.AddStore("Second", second);
    rig.Call(cache, &RemoteCacheConfigObservableBase::RegisterObserver,
             std::shared_ptr<RemoteCacheConfigHandler>(firstHandler));
    // An equal handler (same actor and operation) built anew is the same observer.
    rig.Call(cache, &RemoteCacheConfigObservableBase::RegisterObserver,
             std::shared_ptr<RemoteCacheConfigHandler>(std::make_shared<L::Handler>(
                 rig.stores[0], &RemoteCacheControl::ChangedRemoteCacheConfiguration)));
    rig.Call(cache, &RemoteCacheConfigObservableBase::RegisterObserver,
             std::shared_ptr<RemoteCacheConfigHandler>(secondHandler));
    EXPECT_TRUE(first->empty()) << "registration tells nothing";

    // Through the manager, as a user sets it; then the same value again, then a list without
    // the location: each apply is told, unchanged or not.
    rig.SetLocation("Cache.Example:3128");
    rig.Call(cache, &Config::Configurable::Reconfigure, L::Location("cache.example:3128"));
    rig.Call(cache, &Config::Configurable::Reconfigure,
             Config::SettingList{Config::Setting("Corvelle.Other", std::string("x"))});
    const L::Configurations expected(3, L::Cache("cache.example:3128"));
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(*second, expected);

    // A refused value reaches nobody and changes nothing.
    EXPECT_ANY_THROW(rig.SetLocation("cache:99999"));
    EXPECT_EQ(first->size(), 3u);
    EXPECT_EQ(rig.Call(cache, &RemoteCacheBase::GetConfiguration), L::Cache("cache.example:3128"));

    // Deregistering one that never registered changes nothing; the first goes, the second stays.
    auto stranger = std::make_shared<L::Configurations>();
    rig.Call(cache, &RemoteCacheConfigObservableBase::DeregisterObserver,
             std::shared_ptr<RemoteCacheConfigHandler>(rig.AddStore("Stranger", stranger)));
    rig.Call(cache, &RemoteCacheConfigObservableBase::DeregisterObserver,
             std::shared_ptr<RemoteCacheConfigHandler>(firstHandler));
    rig.SetLocation("");
    EXPECT_EQ(first->size(), 3u);
    ASSERT_EQ(second->size(), 4u);
    EXPECT_EQ(second->back(), std::nullopt);

    // A stopped observer is skipped without failing the apply.
    rig.Call(cache, &RemoteCacheConfigObservableBase::RegisterObserver,
             std::shared_ptr<RemoteCacheConfigHandler>(firstHandler));
    rig.system.StopActor(rig.stores[0], 10);
    rig.system.RunUntilIdle();
    rig.SetLocation("cache");
    EXPECT_EQ(first->size(), 3u);
    EXPECT_EQ(second->back(), L::Cache("cache"));
    EXPECT_TRUE(stranger->empty());
}

TEST(RemoteCacheActorTest, EnabledNeedsALocationAndAnAdministrator)
{
    namespace L = RemoteCacheActorTestLocal;
    L::Rig rig(false);
    const ActorRef cache = rig.Start();
    EXPECT_FALSE(rig.Call(cache, &RemoteCacheBase::IsEnabled));
    rig.Call(cache, &Auth::UserStateObserver::OnPrivilegesChanged, true);
    EXPECT_FALSE(rig.Call(cache, &RemoteCacheBase::IsEnabled)) << "no location";

    rig.SetLocation("cache:8080");
    EXPECT_TRUE(rig.Call(cache, &RemoteCacheBase::IsEnabled));
    rig.Call(cache, &Auth::UserStateObserver::OnPrivilegesChanged, false);
    EXPECT_FALSE(rig.Call(cache, &RemoteCacheBase::IsEnabled));
    EXPECT_EQ(rig.Call(cache, &RemoteCacheBase::GetConfiguration), L::Cache("cache:8080"))
        << "the configuration is everyone's";
    rig.Call(cache, &Auth::UserStateObserver::OnUserDeleted);
    EXPECT_EQ(rig.Call(cache, &RemoteCacheBase::GetConfiguration), L::Cache("cache:8080"));
}

TEST(RemoteCacheActorTest, EffectiveConfigurationHasTheOneKey)
{
    namespace L = RemoteCacheActorTestLocal;
    L::Rig rig;
    const ActorRef cache = rig.Start();
    for (const std::string location : {"", "cache:8080"})
    {
        SCOPED_TRACE(location);
        rig.SetLocation(location);
        const Config::EffectiveConfigMap effective =
            rig.Call(cache, &Config::Configurable::GetEffectiveConfig);
        ASSERT_EQ(effective.size(), 1u);
        const Config::EffectiveConfig& entry = effective.at("Corvelle.Location");
        ASSERT_TRUE(entry.setting.has_value());
        EXPECT_EQ(entry.setting->AsString(), location);
        EXPECT_FALSE(entry.text.has_value());
        EXPECT_TRUE(rig.Call(cache, &Config::Configurable::GetConfigStatus).empty());
    }
}
