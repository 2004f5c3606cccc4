#include "Support/Hub/HubUsageStatistics.h"

#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/StageQuery.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "Metadata/KvHelpers/BasicTypes/BasicTypesKvHelper.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/StatsKvHelper.h"
#include "Support/Hub/HubDataStoreIds.h"
#include "Support/Hub/HubLayoutOnFirstUse.h"
#include "Support/MetaStore/HubSynchronizer.h"

#include <exception>
#include <memory>

namespace HubTest {

namespace {

std::uint64_t LiveSize(const NodeKvHelper& helpers, const ConstBoxedValue* value)
{
    if (value == nullptr || !IsLiveValue(*value))
    {
        return 0;
    }
    try
    {
        return helpers.GetMetaHelper().ParseMetadataValue(value->GetValue()).size;
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

std::uint64_t KeptDataSize(MetaStore& hubStore)
{
    const auto iterator = hubStore.FindStage<HubSynchronizer>()->GetIterator(
        StageQuery(BoxedRange::ForKey(BoxedKey(KeySpaces::App, StatsKvHelper::MakeDataSizeKey()))));
    std::uint64_t kept = 0;
    if (iterator->IsValid() && IsLiveValue(iterator->GetValue()))
    {
        BasicTypesKvHelper().ParseUint64Value(iterator->GetValue().GetValue(), kept);
    }
    return kept;
}

} // namespace

void DeriveDataSize(const MetaStoreUpdates& pushed, MetaStoreUpdates& derived,
                    LayoutOnFirstUse& layout, const std::function<std::uint64_t()>& kept)
{
    const NodeKvHelper* helpers = nullptr;
    // Signed: a shrinking file and a growing one in one push may cancel out.
    long double change = 0;
    const MetaStoreUpdate* last = nullptr;
    for (const MetaStoreUpdate& update : pushed)
    {
        if (update.key.GetSpace() != KeySpaces::App ||
            !NodeKvHelper::MetaBase::IsGlobalMetadataKey(update.key.GetKey()))
        {
            continue;
        }
        if (helpers == nullptr && (helpers = layout.HelpersIfKnown()) == nullptr)
        {
            return;
        }
        const bool isPut = update.kind == MetaStoreUpdate::UpdateKind::Put;
        change += static_cast<long double>(LiveSize(*helpers, isPut ? &update.value : nullptr));
        change -= static_cast<long double>(
            LiveSize(*helpers, update.previous ? &*update.previous : nullptr));
        last = &update;
    }
    if (last == nullptr || change == 0)
    {
        return;
    }
    const long double total = static_cast<long double>(kept()) + change;
    const std::uint64_t size = total <= 0 ? 0 : static_cast<std::uint64_t>(total);
    // The times of a pushed record, so the derived one sorts with it in every fetch; without the
    // pusher's modification time, since a client skips fetched records that name it as their
    // writer.
    const ConstBoxedValue& times = last->value.IsEmpty() && last->previous
                                       ? static_cast<const ConstBoxedValue&>(*last->previous)
                                       : last->value;
    BoxedValue value = BoxedValue::FromValue(BasicTypesKvHelper().MakeUint64Value(size), &times);
    value.ClearMTime();
    value.SetState(ConstBoxedValue::LiveState);
    derived.AddPut(BoxedKey(KeySpaces::App, StatsKvHelper::MakeDataSizeKey()), std::move(value));
}

void RegisterHubDerivedRecords(MetaStore& hubStore, FilespaceVersion version)
{
    auto layout = std::make_shared<LayoutOnFirstUse>(version);
    hubStore.FindStage<HubSynchronizer>()->SetDeriveRecords(
        [&hubStore, layout](const MetaStoreUpdates& pushed, MetaStoreUpdates& derived) {
            DeriveDataStoreIds(pushed, derived);
            DeriveDataSize(pushed, derived, *layout,
                           [&hubStore] { return KeptDataSize(hubStore); });
        });
}

} // namespace HubTest
