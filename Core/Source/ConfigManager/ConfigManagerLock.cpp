// The configuration manager's cross-node serialisation: the configuration lock around changes of
// the global scope, the lock around the creation of the common config key, and the protection of
// values with that key.

#include "Actors/Actor.h"
#include "Actors/ResumableActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "ConfigManager/ConfigKeyValueHelper.h"
#include "ConfigManager/ConfigManager.h"
#include "ConfigManager/FileSystemConfig.h"
#include "KeyRangeLocking/KeyRangeLocking.h"
#include "MetaStore/Common/SynchronizerControl.h"

#include <array>
#include <exception>
#include <string_view>

namespace Config {

namespace {

// Lock calls travel at this priority whatever the priority of the change.
constexpr MessagePriority LockPriority = 5;
constexpr std::int64_t LockWaitTime = 30;
constexpr std::int64_t LockRequestTimeout = 120;
constexpr std::uint64_t LockRetentionTime = 60;

// The kinds whose global ranges the configuration lock covers.
constexpr std::array<SettingDefinition::Encryption, 3> LockedKinds = {
    SettingDefinition::ClientSide, SettingDefinition::ClientAndServerSide, SettingDefinition::None};

constexpr const char* CommonConfigKeyName = "commonConfigKey";

KeyRangeLocking::LockParams MakeLockParams(NodeId owner, const std::vector<TupleRange>& ranges)
{
    KeyRangeLocking::LockParams params;
    for (const auto& range : ranges)
    {
        params.ranges.push_back({KeyRangeLocking::LockOwner{owner, 0},
                                 KeyRangeLocking::LockType::Exclusive, range, LockRetentionTime});
    }
    params.waitTime = LockWaitTime;
    params.requestTimeout = LockRequestTimeout;
    return params;
}

std::vector<KeyRangeLocking::UnlockRangeParams>
MakeUnlockParams(NodeId owner, const std::vector<TupleRange>& ranges)
{
    std::vector<KeyRangeLocking::UnlockRangeParams> params;
    for (const auto& range : ranges)
    {
        params.push_back({KeyRangeLocking::LockOwner{owner, 0}, range});
    }
    return params;
}

std::vector<TupleRange> ConfigLockRanges()
{
    std::vector<TupleRange> ranges;
    for (const auto kind : LockedKinds)
    {
        ranges.push_back(ConfigKeyValueHelper::GetNodeRange(kind, 0));
    }
    return ranges;
}

std::vector<TupleRange> CommonConfigKeyLockRanges(const boost::uuids::uuid& filespaceId)
{
    const Tuple key = FileSystemConfig::MakeKey(filespaceId, CommonConfigKeyName);
    return {TupleRange(key, key)};
}

template <typename Method, typename... Args>
auto AwaitLockCall(const ActorRef& locking, Method method, Args&&... args)
{
    return CurrentActor()->AwaitCall(LockPriority, locking, method, std::forward<Args>(args)...);
}

} // namespace

void ConfigManager::LockConfig(NodeId nodeId) const
{
    if (nodeId != 0)
    {
        return;
    }
    // Every hold of this actor uses one owner, whose repeated request the service grants at
    // once and whose first release ends the lock: only the outermost hold talks to the service.
    if (m_configLockHolds == 0 && m_keyRangeLocking)
    {
        // Released through the same service, whatever happens to m_keyRangeLocking meanwhile.
        const ActorRef locking = m_keyRangeLocking;
        const KeyRangeLocking::LockResult result =
            AwaitLockCall(locking, &KeyRangeLocking::KeyRangeLockingBase::Lock,
                          MakeLockParams(m_nodeId, ConfigLockRanges()));
        if (!result.acquired)
        {
            THROW_EXCEPTION(LockingException("Failed to lock the config range!"));
        }
        m_configLockService = locking;
    }
    ++m_configLockHolds;
}

void ConfigManager::UnlockConfig(NodeId nodeId) const
{
    if (nodeId != 0)
    {
        return;
    }
    --m_configLockHolds;
    if (m_configLockHolds == 0 && m_configLockService)
    {
        const ActorRef locking = std::move(m_configLockService);
        m_configLockService.reset();
        AwaitLockCall(locking, KeyRangeLocking::UnlockRanges,
                      MakeUnlockParams(m_nodeId, ConfigLockRanges()));
    }
}

ActorRef ConfigManager::LockCommonConfigKey() const
{
    const ActorRef locking = m_keyRangeLocking;
    if (!locking)
    {
        return locking;
    }
    const KeyRangeLocking::LockResult result =
        AwaitLockCall(locking, &KeyRangeLocking::KeyRangeLockingBase::Lock,
                      MakeLockParams(m_nodeId, CommonConfigKeyLockRanges(m_filespaceId)));
    if (!result.acquired)
    {
        THROW_EXCEPTION(LockingException("Failed to lock the common config key!"));
    }
    if (!m_synchronizer)
    {
        return locking;
    }
    // A failed synchronisation must not leave the key's lock held.
    std::exception_ptr error;
    try
    {
        Actor::AwaitCallAtCurrentPriority(m_synchronizer, &SynchronizerControl::Synchronize);
    }
    catch (...)
    {
        error = std::current_exception();
    }
    if (error)
    {
        UnlockCommonConfigKey(locking);
        std::rethrow_exception(error);
    }
    return locking;
}

void ConfigManager::UnlockCommonConfigKey(const ActorRef& locking) const
{
    if (!locking)
    {
        return;
    }
    AwaitLockCall(locking, KeyRangeLocking::UnlockRanges,
                  MakeUnlockParams(m_nodeId, CommonConfigKeyLockRanges(m_filespaceId)));
}

void ConfigManager::CreateCommonConfigKey()
{
    // Every creation of this actor uses one owner, which the key's lock does not keep out: a
    // creation that arrives while another is parked waits here and then finds its key.
    m_commonConfigKeyCreation.Lock();
    ExecuteWithAwaitingCleanup([&] { CreateCommonConfigKeyOnce(); },
                               [&] { m_commonConfigKeyCreation.Unlock(); });
}

void ConfigManager::CreateCommonConfigKeyOnce()
{
    if (m_commonConfigKey.HasCommonConfigKey())
    {
        return;
    }
    const Logger& log = GetLogger();
    if (log.IsEnabled(LogLevel::Notice))
    {
        log.Log(LogLevel::Notice, "Creating common config key...");
    }
    const ActorRef keyLocking = LockCommonConfigKey();
    ExecuteWithAwaitingCleanup(
        [&] {
            if (m_commonConfigKey.LoadCommonConfigKey(GetSelfRef()))
            {
                if (log.IsEnabled(LogLevel::Warning))
                {
                    log.Log(LogLevel::Warning, "Common config key created by another node!");
                }
                return;
            }
            // A key that is stored but cannot be read is not missing: a new one in its place
            // would make every value encrypted under it unreadable.
            if (HasStoredSetting(0, m_settingsBuilder->FindDefinition(
                                        CommonConfigKeyHelper::BootstrapSection,
                                        CommonConfigKeyHelper::CommonConfigKeyName)))
            {
                THROW_EXCEPTION(InvalidStateException(
                    "The stored common config key cannot be read; it is not replaced"));
            }
            std::exception_ptr error;
            try
            {
                m_commonConfigKey.GenerateCommonConfigKey(GetSelfRef());
            }
            catch (const std::exception&)
            {
                error = std::current_exception();
            }
            if (error)
            {
                if (log.IsEnabled(LogLevel::Error))
                {
                    log.Log(LogLevel::Error, "Failed to create common config key: ",
                            ExceptionToString(error, "", ExceptionDetails::Brief));
                }
                return;
            }
            if (log.IsEnabled(LogLevel::Notice))
            {
                log.Log(LogLevel::Notice, "Created common config key");
            }
        },
        [&] { UnlockCommonConfigKey(keyLocking); });
}

Tuple ConfigManager::EncryptValue(Encryption encryption, const ConstTuple& value)
{
    if (encryption != SettingDefinition::ClientAndServerSide)
    {
        Tuple copy;
        copy.Assign(value);
        return copy;
    }
    // Under a configuration lock the key is never created: its creation would store settings
    // under the same lock (the changes that need a key create it before they lock).
    if (!m_commonConfigKey.HasCommonConfigKey() && m_configLockHolds == 0)
    {
        CreateCommonConfigKey();
    }
    std::string iv;
    const std::string ciphertext =
        m_commonConfigKey.Encrypt(std::string_view(value.GetData(), value.GetSize()), iv);
    return MakeTuple(ciphertext, iv);
}

Tuple ConfigManager::DecryptValue(Encryption encryption, const ConstTuple& stored) const
{
    Tuple value;
    if (encryption != SettingDefinition::ClientAndServerSide)
    {
        value.Assign(stored);
        return value;
    }
    const std::string plaintext =
        m_commonConfigKey.Decrypt(stored.Get(0).TextAsString(), stored.Get(1).TextAsString());
    value.Assign(ConstTuple(plaintext));
    return value;
}

} // namespace Config
