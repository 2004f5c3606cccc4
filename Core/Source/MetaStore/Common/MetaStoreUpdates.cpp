#include "MetaStore/Common/MetaStoreUpdates.h"

#include "MetaStore/Common/ModuleLogger.h"
#include "MetaStore/Common/StageKeyRangeData.h"

#include <ostream>
#include <sstream>
#include <utility>

MetaStoreUpdates::MetaStoreUpdates(UpdateOrigin updateOrigin) noexcept
    : origin(updateOrigin)
{}

MetaStoreUpdates::MetaStoreUpdates(const StageKeyRangeData& data)
    : origin(UpdateOrigin::RemoteData)
{
    if (StageIterator* records = data.GetData())
    {
        for (; records->IsValid(); records->MoveNext())
        {
            AddPut(BoxedKeyValue(records->GetKey(), records->GetValue()));
        }
    }
    range = data.GetRange();
}

const MetaStoreUpdate* MetaStoreUpdates::Find(const ConstBoxedKey& key) const
{
    // Sets mostly grow in ascending key order: a key after the last one is absent after one
    // comparison.
    if (updates.empty() || updates.rbegin()->key < key)
    {
        return nullptr;
    }
    const auto found = updates.find(key);
    return found == updates.end() ? nullptr : &*found;
}

MetaStoreUpdate* MetaStoreUpdates::Find(const ConstBoxedKey& key)
{
    return const_cast<MetaStoreUpdate*>(std::as_const(*this).Find(key));
}

MetaStoreUpdate& MetaStoreUpdates::Add(MetaStoreUpdate&& update)
{
    const ConstBoxedKey& key = update.key;
    // Sets are mostly built in ascending key order: a key after the last one goes to the end
    // after one comparison; any other is looked up once, and that search is the insert's hint.
    auto found = updates.end();
    if (!updates.empty() && !(updates.rbegin()->key < key))
    {
        found = updates.lower_bound(key);
    }
    if (found == updates.end() || key < found->key)
    {
        return const_cast<MetaStoreUpdate&>(*updates.emplace_hint(found, std::move(update)));
    }
    MetaStoreUpdate& stored = const_cast<MetaStoreUpdate&>(*found);
    const Logger& logger = GetMetaStoreCommonLogger();
    if (logger.IsEnabled(LogLevel::Trace))
    {
        logger.Log(LogLevel::Trace, "Overwriting an existing update ", stored, " with ", update);
    }
    else if (logger.IsEnabled(LogLevel::Debug))
    {
        logger.Log(LogLevel::Debug, "Overwriting an existing update ", stored.ToBriefString(),
                   " with ", update.ToBriefString());
    }
    stored.kind = update.kind;
    stored.value = std::move(update.value);
    stored.previous = std::move(update.previous);
    return stored;
}

MetaStoreUpdate& MetaStoreUpdates::AddPut(BoxedKey&& key, BoxedValue&& value,
                                          std::optional<BoxedValue>&& previous)
{
    return Add(MetaStoreUpdate::MakePut(std::move(key), std::move(value), std::move(previous)));
}

MetaStoreUpdate& MetaStoreUpdates::AddPut(BoxedKeyValue&& keyValue,
                                          std::optional<BoxedValue>&& previous)
{
    return AddPut(std::move(keyValue.key), std::move(keyValue.value), std::move(previous));
}

MetaStoreUpdate& MetaStoreUpdates::AddDelete(BoxedKeyValue&& keyValue,
                                             std::optional<BoxedValue>&& previous)
{
    return Add(MetaStoreUpdate::MakeDelete(std::move(keyValue.key), std::move(keyValue.value),
                                           std::move(previous)));
}

MetaStoreUpdate& MetaStoreUpdates::AddDelete(BoxedKey&& key, std::optional<BoxedValue>&& previous)
{
    return Add(MetaStoreUpdate::MakeDelete(std::move(key), BoxedValue(), std::move(previous)));
}

MetaStoreUpdates::iterator MetaStoreUpdates::Erase(iterator position)
{
    return iterator(updates.erase(position.base()));
}

MetaStoreUpdates::iterator MetaStoreUpdates::MoveTo(iterator position,
                                                    MetaStoreUpdates& destination)
{
    const auto next = std::next(position.base());
    // A key already in the destination leaves the node in the result, which destroys it.
    destination.updates.insert(updates.extract(position.base()));
    return iterator(next);
}

void MetaStoreUpdates::Merge(MetaStoreUpdates& source)
{
    if (&source == this)
    {
        return;
    }
    // The source is in key order and its keys mostly make one run in this set (the index
    // entries of a set, in their own key space): each node is offered where the one before it
    // went, which costs one comparison instead of a search while the guess holds.
    auto hint = updates.end();
    while (!source.updates.empty())
    {
        Container::node_type node = source.updates.extract(source.updates.begin());
        const auto placed = updates.insert(hint, std::move(node));
        // A key already in this set keeps its own update; the node left over is destroyed.
        hint = std::next(placed);
    }
}

bool MetaStoreUpdates::ContainsAppUpdates() const
{
    for (const MetaStoreUpdate& update : *this)
    {
        if (!update.key.IsBad() && update.key.GetSpace() == KeySpaces::App)
        {
            return true;
        }
    }
    return false;
}

void MetaStoreUpdates::Print(std::ostream& stream) const
{
    stream << "{\n";
    for (const MetaStoreUpdate& update : *this)
    {
        stream << update << '\n';
    }
    stream << "}\n";
}

std::string MetaStoreUpdates::ToString() const
{
    std::ostringstream stream;
    Print(stream);
    return stream.str();
}

const char* GetUpdateOriginName(MetaStoreUpdates::UpdateOrigin origin) noexcept
{
    switch (origin)
    {
    case MetaStoreUpdates::UpdateOrigin::Local:
        return "Local";
    case MetaStoreUpdates::UpdateOrigin::RemoteTime:
        return "RemoteTime";
    case MetaStoreUpdates::UpdateOrigin::RemoteData:
        return "RemoteData";
    default:
        return "ConflictResolution";
    }
}

std::ostream& operator<<(std::ostream& stream, MetaStoreUpdates::UpdateOrigin origin)
{
    return stream << GetUpdateOriginName(origin);
}

std::ostream& operator<<(std::ostream& stream, const MetaStoreUpdates& updates)
{
    updates.Print(stream);
    return stream;
}
