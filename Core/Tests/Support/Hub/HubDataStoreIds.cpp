#include "Support/Hub/HubDataStoreIds.h"

#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/Common/VersionSpaceHelpers.h"
#include "MetaStore/MetaStore/MetaStore.h"
#include "Metadata/KvHelpers/ExternalFilesKvHelper.h"
#include "Metadata/KvHelpers/KvHelperSupport.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Support/MetaStore/HubSynchronizer.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace HubTest {

namespace {

namespace Kv = ExternalFilesKvHelper;

constexpr std::uint8_t DataStoreKind = 1;

bool IsDataStoreKey(const ConstBoxedKey& key)
{
    const ConstTuple tuple = key.GetKey();
    return key.GetSpace() == KeySpaces::App && tuple.Count() >= 3 &&
           KvHelperSupport::LowByte(tuple.Get(0)) == MetadataKeySpace::DataStores &&
           KvHelperSupport::LowByte(tuple.Get(1)) == DataStoreKind;
}

// The key id a live data-store value carries; none for a tombstone or a value too short.
std::optional<DataStoreKeyId> LiveKeyId(const ConstBoxedValue* value)
{
    if (value == nullptr || !IsLiveValue(*value))
    {
        return std::nullopt;
    }
    try
    {
        return Kv::DataStores::ParseKeyId(value->GetValue());
    }
    catch (const std::out_of_range&)
    {
        // Refusing the apply would also refuse the delete that clears such a record away.
        return std::nullopt;
    }
}

} // namespace

void DeriveDataStoreIds(const MetaStoreUpdates& pushed, MetaStoreUpdates& derived)
{
    for (const MetaStoreUpdate& update : pushed)
    {
        if (!IsDataStoreKey(update.key))
        {
            continue;
        }
        const bool isPut = update.kind == MetaStoreUpdate::UpdateKind::Put;
        const std::optional<DataStoreKeyId> now = LiveKeyId(isPut ? &update.value : nullptr);
        const std::optional<DataStoreKeyId> before =
            LiveKeyId(update.previous ? &*update.previous : nullptr);
        const Tuple name =
            MakeAdaptiveTuple(std::string_view(Kv::DataStores::ParseName(update.key.GetKey())));
        // The times of the pushed record, so the derived one sorts with it in every fetch.
        const ConstBoxedValue& times = update.value.IsEmpty() && update.previous
                                           ? static_cast<const ConstBoxedValue&>(*update.previous)
                                           : update.value;
        // Without the pusher's modification time: a client skips fetched records that name it
        // as their writer, and the pusher too must learn the key id.
        const auto hubWritten = [&] {
            BoxedValue value = BoxedValue::FromValue(name, &times);
            value.ClearMTime();
            return value;
        };
        if (now)
        {
            derived.AddPut(BoxedKey(KeySpaces::App, Kv::DataStoreIds::MakeKey(*now)), hubWritten());
        }
        if (before && before != now)
        {
            BoxedValue tombstone = hubWritten();
            tombstone.SetState(ConstBoxedValue::DeletedState);
            derived.AddPut(BoxedKey(KeySpaces::App, Kv::DataStoreIds::MakeKey(*before)),
                           std::move(tombstone));
        }
    }
}

} // namespace HubTest
