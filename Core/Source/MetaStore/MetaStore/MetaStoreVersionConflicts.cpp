// The conflict-resolution part of MetaStoreVersion: strategies, the provider and Resolve.

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyStore/Common/KeyValueUpdateFormat.h"
#include "MetaStore/Common/ConflictExtendedException.h"
#include "MetaStore/Common/ConflictResolutionProvider.h"
#include "MetaStore/Common/ConflictResolver.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"
#include "MetaStore/MetaStore/MetaStoreVersion.h"

#include <algorithm>
#include <cstring>

namespace {
// A key/value as strategies see it: a live value is a put, any other state a delete; the
// version is the value's mTime, the zero version without one.
KeyValueUpdate ToKeyValueUpdate(const BoxedKeyValue& keyValue)
{
    KeyValueUpdate update;
    update.kind = IsLiveValue(keyValue.value) ? KeyStoreOperation::Put : KeyStoreOperation::Delete;
    update.key.Assign(keyValue.key.GetKey());
    update.value.Assign(keyValue.value.GetValue());
    update.version = GetValueModTime(keyValue);
    return update;
}

TransactionUpdates ToKeyValueUpdates(const std::vector<BoxedKeyValue>& keyValues)
{
    TransactionUpdates updates;
    updates.reserve(keyValues.size());
    for (const BoxedKeyValue& keyValue : keyValues)
    {
        updates.push_back(ToKeyValueUpdate(keyValue));
    }
    return updates;
}

bool SameBytes(const Tuple& left, const Tuple& right)
{
    return left.GetSize() == right.GetSize() &&
           (left.GetSize() == 0 ||
            std::memcmp(left.GetData(), right.GetData(), left.GetSize()) == 0);
}

// Two puts of the same value leave nothing to resolve; every other pair does.
bool IsRealConflict(const TransactionConflict& pair)
{
    return pair.first.kind != KeyStoreOperation::Put ||
           pair.second.kind != KeyStoreOperation::Put ||
           !SameBytes(pair.first.value, pair.second.value);
}
} // namespace

std::uint32_t
MetaStoreVersion::RegisterResolutionStrategy(const std::function<bool(const ConstTuple&)>& filter,
                                             std::shared_ptr<ActorRefBase> strategy)
{
    const std::uint32_t id = nextStrategyId++;
    if (IsEnabled(LogLevel::Debug))
    {
        Log(LogLevel::Debug, "Conflict resolution strategy registered: ", "\n    Actor: ",
            strategy ? strategy->GetName() : std::string("<none>"));
    }
    strategies.push_back(StrategyEntry{id, filter, std::move(strategy)});
    return id;
}

void MetaStoreVersion::DeregisterResolutionStrategy(std::uint32_t id)
{
    std::erase_if(strategies, [id](const StrategyEntry& entry) { return entry.id == id; });
}

void MetaStoreVersion::SetConflictResolutionProvider(ConflictResolutionProvider* provider)
{
    resolutionProvider = provider;
}

bool MetaStoreVersion::Resolve(std::vector<ConflictedKeyPair>&& conflicts,
                               std::vector<BoxedKeyValue>&& ours,
                               std::vector<BoxedKeyValue>&& theirs, ConflictResolutionPolicy policy,
                               std::vector<MetaStoreUpdates>* out)
{
    if (out == nullptr)
    {
        THROW_EXCEPTION(InvalidArgumentException("No list for the resolved updates."));
    }
    ConflictResolver resolver;
    resolver.SetOurUpdates(ToKeyValueUpdates(ours));
    resolver.SetTheirUpdates(ToKeyValueUpdates(theirs));

    TransactionConflicts realConflicts;
    for (const ConflictedKeyPair& pair : conflicts)
    {
        TransactionConflict converted(ToKeyValueUpdate(pair.ours), ToKeyValueUpdate(pair.theirs));
        if (!IsRealConflict(converted))
        {
            continue;
        }
        // Values hold file names and wrapped keys: whole values only at trace level.
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info,
                "Conflict detected our=", FormatKeyValueUpdateBrief(converted.first),
                ", their=", FormatKeyValueUpdateBrief(converted.second));
        }
        if (IsEnabled(LogLevel::Trace))
        {
            Log(LogLevel::Trace, "Conflict detected our=", FormatKeyValueUpdate(converted.first),
                ", their=", FormatKeyValueUpdate(converted.second));
        }
        realConflicts.push_back(std::move(converted));
    }
    if (realConflicts.empty())
    {
        return false;
    }
    resolver.SetConflicts(TransactionConflicts(realConflicts));

    // The provider may wait for the strategy's actor, and the store's owner serves other
    // messages meanwhile, registrations among them: walk a copy so that they cannot move the
    // entries under the loop.
    const std::vector<StrategyEntry> current = strategies;
    for (const StrategyEntry& entry : current)
    {
        const bool matches = std::any_of(
            realConflicts.begin(), realConflicts.end(),
            [&](const TransactionConflict& pair) { return entry.filter(pair.first.key); });
        if (!matches)
        {
            continue;
        }
        if (resolutionProvider == nullptr)
        {
            // Skipping the strategy would let another one, or the default, decide keys that a
            // component has claimed; the synchroniser retries once the provider is set.
            THROW_EXCEPTION(InvalidStateException(
                                "A conflict resolution strategy matches but no provider is set."),
                            entry.id);
        }
        std::vector<TransactionUpdates> resolved =
            resolutionProvider->RequestResolution(resolver, entry.actor);
        if (!resolved.empty())
        {
            std::vector<MetaStoreUpdates> sets = MakeResolvedUpdates(resolved);
            std::move(sets.begin(), sets.end(), std::back_inserter(*out));
            if (IsEnabled(LogLevel::Debug))
            {
                Log(LogLevel::Debug, "Resolved conflicts");
            }
            return true;
        }
    }

    if (policy == ConflictResolutionPolicy::Reject)
    {
        if (IsEnabled(LogLevel::Debug))
        {
            Log(LogLevel::Debug, "Rejecting conflicts");
        }
        THROW_EXCEPTION(ConflictExtendedException(std::move(ours)));
    }
    std::vector<MetaStoreUpdates> sets =
        MakeResolvedUpdates(defaultResolver->ResolveConflict(resolver));
    std::move(sets.begin(), sets.end(), std::back_inserter(*out));
    return true;
}

std::vector<MetaStoreUpdates>
MetaStoreVersion::MakeResolvedUpdates(const std::vector<TransactionUpdates>& resolved) const
{
    // Built apart and appended by the caller only once complete, so a failure leaves the
    // caller's list as it was.
    std::vector<MetaStoreUpdates> sets;
    sets.reserve(resolved.size());
    for (const TransactionUpdates& group : resolved)
    {
        MetaStoreUpdates& set = sets.emplace_back(MetaStoreUpdates::UpdateOrigin::Local);
        for (const KeyValueUpdate& update : group)
        {
            if (update.kind == KeyStoreOperation::Delete)
            {
                set.AddDelete(BoxedKey(KeySpaces::App, update.key));
            }
            else if (update.kind == KeyStoreOperation::Put)
            {
                set.AddPut(BoxedKey(KeySpaces::App, update.key),
                           BoxedValue::FromValue(update.value));
            }
        }
    }
    return sets;
}
