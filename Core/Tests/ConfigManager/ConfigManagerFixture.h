#pragma once

// Test support for the configuration manager: in-memory fakes of the actors it talks to (the
// metadata store, the key-range locking proxy, the synchroniser, configurable and observer
// actors), a concrete manager with an in-memory local scope, and a fixture that runs them all
// on a TestActorSystem. Every fake writes what it is asked into one shared journal, so that tests
// can check the order of calls across actors.

#include "Actors/CallableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/TupleComparator.h"
#include "ConfigManager/ConfigKeyValueHelper.h"
#include "ConfigManager/ConfigManager.h"
#include "ConfigManager/ConfigObserver.h"
#include "ConfigManager/Configurable.h"
#include "ConfigManager/SettingName.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "MetaStore/Common/MetaStoreCacheControl.h"
#include "MetaStore/Common/MetaStoreObservable.h"
#include "MetaStore/Common/SynchronizerControl.h"
#include "Support/Actors/CallFromTest.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ConfigManagerTest {

using Journal = std::vector<std::string>;
using TupleMap = std::map<Tuple, Tuple, TupleComparator>;

// The encoded bytes of a tuple, for comparisons.
inline std::string Bytes(const ConstTuple& tuple)
{
    return std::string(tuple.GetData(), tuple.GetSize());
}

// The records as text, in key order.
inline std::vector<std::string> Dump(const TupleMap& records)
{
    std::vector<std::string> text;
    for (const auto& [key, value] : records)
    {
        text.push_back(key.ToString() + "=" + value.ToString());
    }
    return text;
}

// An iterator over a copy of the records of a range.
class CopyIterator : public TupleIterator
{
public:
    explicit CopyIterator(std::vector<std::pair<Tuple, Tuple>> records)
        : m_records(std::move(records))
    {}
    bool IsValid() const override { return m_position < m_records.size(); }
    bool HasMore() const override { return false; }
    bool IsBypassed() const override { return false; }
    ConstTuple GetKey() const override { return m_records[m_position].first; }
    ConstTuple GetValue() const override { return m_records[m_position].second; }
    void MoveFirst() override { m_position = 0; }
    void MoveNext() override { ++m_position; }

private:
    std::vector<std::pair<Tuple, Tuple>> m_records;
    std::size_t m_position = 0;
};

// Puts (with a value) and deletes (without) in recording order.
class RecordingBatch : public TupleWriteBatch
{
public:
    void Put(const ConstTuple& key, const ConstTuple& value) override
    {
        Tuple ownedKey;
        ownedKey.Assign(key);
        Tuple ownedValue;
        ownedValue.Assign(value);
        entries.emplace_back(std::move(ownedKey), std::move(ownedValue));
    }
    void Delete(const ConstTuple& key) override
    {
        Tuple ownedKey;
        ownedKey.Assign(key);
        entries.emplace_back(std::move(ownedKey), std::nullopt);
    }
    void Visit(const Visitor&) const override { THROW_EXCEPTION(NotImplementedException()); }
    std::uint64_t GetSize() const override { return entries.size(); }
    void AddRange(const TupleRange&) override {}
    void DeleteRange(const TupleRange&) override {}

    std::vector<std::pair<Tuple, std::optional<Tuple>>> entries;
};

// The metadata store: a tuple map, observers with their filters, and a switch that makes commits
// fail.
class FakeMetaStore : public CallableActor<TupleKeyStore, MetaStoreObservable>
{
public:
    explicit FakeMetaStore(Journal& journal)
        : m_journal(journal)
    {}

    std::shared_ptr<TupleWriteBatch> CreateWriteBatch() const override
    {
        return std::make_shared<RecordingBatch>();
    }

    void Commit(std::shared_ptr<TupleWriteBatch> batch) override
    {
        if (beforeCommit)
        {
            // Taken out first: the hook may park, and other commits arrive meanwhile.
            const std::function<void()> hook = std::move(beforeCommit);
            beforeCommit = nullptr;
            hook();
        }
        if (failCommits)
        {
            m_journal.push_back("commit failed");
            THROW_EXCEPTION(IoException("disk failed"));
        }
        auto& recorded = dynamic_cast<RecordingBatch&>(*batch);
        std::string names;
        for (auto& [key, value] : recorded.entries)
        {
            // Records of the legacy configuration record have no setting key's layout.
            names +=
                (names.empty() ? "" : ",") +
                (key.Count() > 4 ? Config::ConfigKeyValueHelper::GetName(key) : key.ToString());
            if (value)
            {
                records.insert_or_assign(key, *value);
            }
            else
            {
                records.erase(key);
            }
        }
        m_journal.push_back("commit " + names);
    }

    std::unique_ptr<TupleIterator> GetIterator(const KeyRangeQuery& query) const override
    {
        std::vector<std::pair<Tuple, Tuple>> found;
        for (auto record = records.lower_bound(query.range.begin);
             record != records.end() && record->first.Compare(query.range.end) <= 0; ++record)
        {
            found.emplace_back(record->first, record->second);
        }
        return std::make_unique<CopyIterator>(std::move(found));
    }

    void Flush() override {}

    std::uint32_t RegisterObserver(const std::function<bool(const ConstTuple&)>& filter,
                                   ActorRef observer, Scope) override
    {
        observers.emplace(++m_lastId, std::make_pair(filter, observer));
        return m_lastId;
    }

    void DeregisterObserver(std::uint32_t id) override
    {
        if (observers.erase(id) == 0)
        {
            THROW_EXCEPTION(InvalidArgumentException("Invalid registration id"));
        }
    }

    // Applies a change that came from another node and tells the observers whose filter accepts
    // its key. A value puts, no value deletes.
    void ApplyRemote(const Tuple& key, std::optional<Tuple> value)
    {
        auto update = std::make_shared<MetaStoreRemoteUpdate>();
        update->key = key;
        if (value)
        {
            records.insert_or_assign(key, *value);
            update->kind = 1;
            update->value = std::move(value);
        }
        else
        {
            records.erase(key);
            update->kind = 2;
        }
        for (const auto& [id, registration] : observers)
        {
            if (registration.first(key))
            {
                deliveries.push_back(ExternalQuery<>::SendCall(0, registration.second,
                                                               &MetaStoreObserver::OnRemoteUpdates,
                                                               MetaStoreTransaction{update}));
            }
        }
    }

    TupleMap records;
    std::map<std::uint32_t, std::pair<std::function<bool(const ConstTuple&)>, ActorRef>> observers;
    bool failCommits = false;
    // Runs once, at the start of the next commit (where it may await).
    std::function<void()> beforeCommit;
    // The outcomes of the notifications sent by ApplyRemote.
    std::vector<std::future<void>> deliveries;

private:
    Journal& m_journal;
    std::uint32_t m_lastId = 0;
};

// The metadata store with the cache operations the client manager uses journalled.
class CachingMetaStore : public CallableActor<FakeMetaStore, MetaStoreCacheControl>
{
public:
    CachingMetaStore(Journal& journal)
        : CallableActor(journal)
        , m_journal(journal)
    {}

    void PinRanges(const std::vector<TupleRange>& ranges, MetaStorePinType type) override
    {
        m_journal.push_back("pin " + Describe(ranges) + " type " +
                            std::to_string(static_cast<int>(type)));
    }
    void FetchRange(const TupleRange& range) override
    {
        m_journal.push_back("refresh " + Describe({range}));
    }
    void RegisterRequestBuilder(RequestBuilder) override { Unused(); }
    void RegisterCachePrefetcher(std::unique_ptr<CachePrefetcher>) override { Unused(); }
    void SetOfflineMode(bool) override { Unused(); }
    void SetEvictorEnabled(bool) override { Unused(); }
    void DropCache() override { Unused(); }
    void UnpinRanges(const std::vector<TupleRange>&) override { Unused(); }
    std::uint64_t GetPinnedRangesCount() const override { Unused(); }

private:
    static std::string Describe(const std::vector<TupleRange>& ranges)
    {
        std::string text;
        for (const auto& range : ranges)
        {
            text += range.begin.ToString() + ".." + range.end.ToString();
        }
        return text;
    }
    [[noreturn]] static void Unused() { THROW_EXCEPTION(NotImplementedException()); }

    Journal& m_journal;
};

// One lock or unlock request as the locking proxy received it.
struct LockRequest
{
    bool lock = true;
    KeyRangeLocking::LockParams params;
    std::vector<KeyRangeLocking::UnlockRangeParams> unlocks;
    MessagePriority priority = 0;
};

// The key-range locking proxy: records every request and grants locks while `grant` is set.
class RecordingLocking : public CallableActor<KeyRangeLocking::KeyRangeLockingBase>
{
public:
    explicit RecordingLocking(Journal& journal)
        : m_journal(journal)
    {}

    KeyRangeLocking::LockResult Lock(const KeyRangeLocking::LockParams& params) override
    {
        requests.push_back({true, params, {}, GetCurrentPriority()});
        m_journal.push_back(std::string(grant ? "lock " : "lock refused ") + Describe(params));
        return {grant};
    }

    void Unlock(const std::vector<KeyRangeLocking::UnlockRangeParams>& ranges) override
    {
        requests.push_back({false, {}, ranges, GetCurrentPriority()});
        KeyRangeLocking::LockParams described;
        for (const auto& range : ranges)
        {
            described.ranges.push_back({range.owner, {}, range.range});
        }
        m_journal.push_back("unlock " + Describe(described));
    }

    // The configuration manager never calls these: each is journalled, so that a call shows in
    // every journal a test compares.
    void Unlock(NodeId nodeId) override
    {
        m_journal.push_back("unlock node " + std::to_string(nodeId));
    }
    void Unlock(const KeyRangeLocking::LockOwner& owner) override
    {
        m_journal.push_back("unlock owner " + std::to_string(owner.nodeId) + " " +
                            std::to_string(owner.lockId));
    }
    std::vector<KeyRangeLocking::LockRangeParams> ListLockedRanges() override
    {
        m_journal.push_back("list");
        return {};
    }
    void RenewLock(NodeId nodeId) override
    {
        m_journal.push_back("renew " + std::to_string(nodeId));
    }

    // "config" for the three ranges of the configuration lock, "key" for one range.
    static std::string Describe(const KeyRangeLocking::LockParams& params)
    {
        return params.ranges.size() == 3 ? "config" : "key";
    }

    std::vector<LockRequest> requests;
    bool grant = true;

private:
    Journal& m_journal;
};

// The synchroniser: journals each synchronisation and runs an optional hook (another node's
// data arriving).
class FakeSynchronizer : public CallableActor<SynchronizerControl>
{
public:
    explicit FakeSynchronizer(Journal& journal)
        : m_journal(journal)
    {}

    void Synchronize() override
    {
        m_journal.push_back("sync");
        if (onSynchronize)
        {
            onSynchronize();
        }
    }

    void SuspendSync() override { m_journal.push_back("suspend"); }
    void ResumeSync() override { m_journal.push_back("resume"); }
    SyncStatus GetSyncStatus() const override { return {}; }

    std::function<void()> onSynchronize;

private:
    Journal& m_journal;
};

// A configurable actor and observer: journals every call with its name and the settings it got;
// fails Reconfigure while `fail` is set.
class RecordingComponent : public CallableActor<Config::Configurable, Config::ConfigObserver>
{
public:
    RecordingComponent(Journal& journal, std::string name)
        : m_journal(journal)
        , m_name(std::move(name))
    {}

    void Reconfigure(const Config::SettingList& settings) override
    {
        m_journal.push_back("reconfigure " + m_name + " " + Describe(settings));
        if (fail)
        {
            THROW_EXCEPTION(InvalidStateException("component failed"));
        }
    }

    void OnConfigChanged(const Config::SettingList& settings) override
    {
        m_journal.push_back("changed " + m_name + " " + Describe(settings));
    }

    Config::EffectiveConfigMap GetEffectiveConfig() const override
    {
        m_journal.push_back("effective " + m_name);
        return effective;
    }

    Config::ConfigApplyStatusList GetConfigStatus() const override
    {
        m_journal.push_back("status " + m_name);
        return statuses;
    }

    // "name=value,name=value".
    static std::string Describe(const Config::SettingList& settings)
    {
        std::string text;
        for (const auto& setting : settings)
        {
            text +=
                (text.empty() ? "" : ",") + setting.GetFullName() + "=" + setting.ValueToString();
        }
        return text;
    }

    bool fail = false;
    Config::EffectiveConfigMap effective;
    Config::ConfigApplyStatusList statuses;

private:
    Journal& m_journal;
    std::string m_name;
};

// Runs a function inside the manager's own message handling, where it may await.
class TestControl
{
public:
    virtual ~TestControl() = default;
    virtual void Run(std::function<void()> function) = 0;
};

// A concrete manager: the local scope is a map, IsHub and client crypto are switches, and the
// bootstrap sections it is handed are journalled.
class TestConfigManager : public CallableActor<Config::ConfigManager, TestControl>
{
public:
    TestConfigManager(Config::ConfigManagerParams&& params, Journal& journal, bool hub)
        : CallableActor(std::move(params))
        , m_journal(journal)
        , m_hub(hub)
    {}

    void Run(std::function<void()> function) override { function(); }

    std::vector<Config::ExtendedSetting> GetLocalConfig() const override
    {
        ExtendedSettingMap settings;
        for (const auto& [fullName, setting] : local)
        {
            settings.emplace(
                fullName, Config::ExtendedSetting(setting, Config::ExtendedSetting::Scope::Local));
        }
        return ToListedSettings(settings);
    }

    // The protected operations, for tests.
    using ConfigManager::CreateCommonConfigKey;
    using ConfigManager::DecryptValue;
    using ConfigManager::EncryptValue;
    using ConfigManager::m_commonConfigKey;

    std::map<std::string, Config::Setting> local;
    bool clientCrypto = false;

protected:
    bool GetLocalSetting(Encryption, const std::string& section, const std::string& name,
                         Config::Setting* out) const override
    {
        const auto found = local.find(Config::JoinSettingName(section, name));
        if (found == local.end())
        {
            return false;
        }
        *out = found->second;
        return true;
    }

    void StoreLocalSettings(const Config::SettingList& settings) override
    {
        for (const auto& setting : settings)
        {
            local.insert_or_assign(setting.GetFullName(), setting);
        }
        m_journal.push_back("store local");
    }

    void RemoveLocalSettings(const std::vector<std::string>& fullNames) override
    {
        for (const auto& fullName : fullNames)
        {
            local.erase(fullName);
        }
        m_journal.push_back("remove local");
    }

    void GetLocalSectionSettings(const std::string& section, SettingMap& out) const override
    {
        for (const auto& [fullName, setting] : local)
        {
            if (setting.section == section)
            {
                out.try_emplace(fullName, setting);
            }
        }
    }

    bool IsHub() const override { return m_hub; }

    void HandleBootstrapSettings(const std::string& section, const Config::SettingList&) override
    {
        m_journal.push_back("bootstrap " + section);
    }

    bool HasUserCryptoConfig() const override { return clientCrypto; }

private:
    Journal& m_journal;
    bool m_hub;
};

// Makes the store's next commit wait for an answer of the holder (an ActorsTest::HoldingActor)
// until ReleaseParkedCommits.
void ParkNextCommit(FakeMetaStore& store, const ActorRef& holder);
void ReleaseParkedCommits(TestActorSystem& system, const ActorRef& holder);

// Builds the definitions the tests use. Values of Cache.size must not exceed 1000.
Config::SettingDefinitionList TestDefinitions();

// Everything a test needs, started on a TestActorSystem: a metadata store, a locking proxy, a
// synchroniser and the manager (node 5 unless a test asks otherwise).
class ConfigManagerFixture : public ::testing::Test
{
protected:
    struct Options
    {
        std::uint32_t nodeId = 5;
        bool withLocking = true;
        bool withMetaStore = true;
        bool hub = false;
        KeyStackVersion keyStackVersion = KeyStackVersion::V3;
        std::shared_ptr<UserCryptoConfig> userCrypto;
        std::shared_ptr<ServerCryptoConfig> serverCrypto;
    };

    ConfigManagerFixture();

    // (Re)creates the manager with the options; the first one is made with the defaults.
    void StartManager(const Options& options);

    // Creates a configurable and observer actor under the name.
    RecordingComponent& AddComponent(const std::string& name);

    // Calls a manager operation from the test thread and runs the actors until idle.
    template <typename Method, typename... Args>
    auto Call(Method method, Args&&... args)
    {
        return ActorsTest::Call(system, managerRef, method, std::forward<Args>(args)...);
    }

    // Runs a function inside the manager's message handling.
    void RunInManager(std::function<void()> function)
    {
        Call(&TestControl::Run, std::move(function));
    }

    // The key and stored value of a plain (kind None) global value.
    static Tuple
    GlobalKey(const std::string& section, const std::string& name,
              Config::SettingDefinition::Encryption encryption = Config::SettingDefinition::None,
              NodeId nodeId = 0)
    {
        return Config::ConfigKeyValueHelper::MakeKey(encryption, nodeId, section, name);
    }
    template <typename Value>
    static Tuple PlainValue(const Value& value)
    {
        return MakeTuple(value);
    }

    // Makes the next commit of the metadata store wait until ReleaseParkedCommit.
    void ParkNextCommit();
    void ReleaseParkedCommit();

    // Sends a manager operation from the test thread and runs the actors until idle, without
    // requiring an answer.
    template <typename Method, typename... Args>
    auto Send(Method method, Args&&... args)
    {
        auto future = ActorsTest::SendCall(0, managerRef, method, std::forward<Args>(args)...);
        system.RunUntilIdle();
        return future;
    }

    // The manager's effective value of a full name, as text.
    std::string Effective(const std::string& section, const std::string& name);

    // Journal entries that begin with the prefix.
    std::vector<std::string> JournalOf(const std::string& prefix) const;

    Journal journal;
    TestActorSystem system;
    FakeMetaStore* metaStore = nullptr;
    RecordingLocking* locking = nullptr;
    FakeSynchronizer* synchronizer = nullptr;
    TestConfigManager* manager = nullptr;
    ActorRef metaStoreRef;
    ActorRef lockingRef;
    ActorRef synchronizerRef;
    ActorRef managerRef;
    ActorRef holderRef;
    std::map<std::string, RecordingComponent*> components;
    int managerGeneration = 0;
};

} // namespace ConfigManagerTest
