#pragma once

#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/BoxedRange.h"
#include "MetaStore/Common/MetaStoreUpdate.h"

#include <boost/iterator/iterator_adaptor.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <set>

class StageKeyRangeData;

// An update set: at most one update per boxed key, kept in key order, with the origin of the
// change and optionally the key range the set stands for. Every write passes the stages as such
// sets. Updates are allocated one by one and owned by the set; positions stay valid while other
// updates are added or removed, and moving an update to another set relinks it without copying
// its key or value. The key of an update that sits in a set must not be changed.
// Movable, not copyable; belongs to one thread at a time.
class MetaStoreUpdates
{
    struct KeyOrder
    {
        using is_transparent = void;
        bool operator()(const MetaStoreUpdate& left, const MetaStoreUpdate& right) const
        {
            return left.key < right.key;
        }
        bool operator()(const MetaStoreUpdate& left, const ConstBoxedKey& right) const
        {
            return left.key < right;
        }
        bool operator()(const ConstBoxedKey& left, const MetaStoreUpdate& right) const
        {
            return left < right.key;
        }
    };
    // The updates live in the set's own nodes, one allocation each. A set hands its elements out
    // as const only because their keys order it; the rest of an update may change in place.
    using Container = std::set<MetaStoreUpdate, KeyOrder>;

public:
    enum class UpdateOrigin : std::uint8_t
    {
        Local = 0,
        RemoteTime = 1,
        // Carries a key range and replaces the stored content of that range.
        RemoteData = 2,
        ConflictResolution = 3,
    };

    // Walks the updates in ascending key order.
    class iterator
        : public boost::iterator_adaptor<iterator, Container::const_iterator, MetaStoreUpdate,
                                         boost::use_default, MetaStoreUpdate&>
    {
    public:
        iterator() = default;
        explicit iterator(Container::const_iterator position)
            : iterator_adaptor(position)
        {}

    private:
        friend class boost::iterator_core_access;
        MetaStoreUpdate& dereference() const
        {
            return const_cast<MetaStoreUpdate&>(*base_reference());
        }
    };

    // An empty set without a range.
    explicit MetaStoreUpdates(UpdateOrigin origin = UpdateOrigin::Local) noexcept;

    // A RemoteData set holding a put (without previous value) of every record of the data's
    // iterator from its current position on, and the data's covered range (GetRange). Throws
    // BadValueException for a bad record; nothing is kept then.
    explicit MetaStoreUpdates(const StageKeyRangeData& data);

    MetaStoreUpdates(MetaStoreUpdates&&) noexcept = default;
    // Takes over the source's updates, range (present or absent) and origin.
    MetaStoreUpdates& operator=(MetaStoreUpdates&&) noexcept = default;
    MetaStoreUpdates(const MetaStoreUpdates&) = delete;
    MetaStoreUpdates& operator=(const MetaStoreUpdates&) = delete;

    // Stores the update, or, when the set holds an update of the same key, gives that one the new
    // kind, value and previous value (also when the new update has none) in place. Returns the
    // stored update.
    MetaStoreUpdate& Add(MetaStoreUpdate&& update);

    MetaStoreUpdate& AddPut(BoxedKey&& key, BoxedValue&& value,
                            std::optional<BoxedValue>&& previous = std::nullopt);
    MetaStoreUpdate& AddPut(BoxedKeyValue&& keyValue,
                            std::optional<BoxedValue>&& previous = std::nullopt);

    // A delete of the key/value's key whose value is the value being deleted.
    MetaStoreUpdate& AddDelete(BoxedKeyValue&& keyValue,
                               std::optional<BoxedValue>&& previous = std::nullopt);
    // A delete whose value is absent.
    MetaStoreUpdate& AddDelete(BoxedKey&& key, std::optional<BoxedValue>&& previous = std::nullopt);

    // The update of the key, or null when the set holds none.
    MetaStoreUpdate* Find(const ConstBoxedKey& key);
    const MetaStoreUpdate* Find(const ConstBoxedKey& key) const;
    iterator begin() const { return iterator(updates.begin()); }
    iterator end() const { return iterator(updates.end()); }
    std::uint64_t Size() const { return updates.size(); }
    bool IsEmpty() const { return updates.empty(); }

    // Destroys the update at the position; returns the position of the next one.
    iterator Erase(iterator position);

    // Erases every update for which the predicate is true, visiting them in key order.
    template <typename Predicate>
    void RemoveIf(Predicate predicate)
    {
        for (auto position = begin(); position != end();)
        {
            position = predicate(static_cast<const MetaStoreUpdate&>(*position)) ? Erase(position)
                                                                                 : ++position;
        }
    }

    // Unlinks the update at the position and links it into the destination, unless the
    // destination holds an update of the same key, which is then kept and the moved update
    // destroyed. Returns the position of the next update of this set.
    iterator MoveTo(iterator position, MetaStoreUpdates& destination);

    // Moves every update of the source whose key this set does not hold into this set; for keys in
    // both, this set's update is kept. The source is left without updates. Neither set's range or
    // origin changes.
    void Merge(MetaStoreUpdates& source);

    // Destroys all updates; range and origin stay.
    void ClearUpdates() noexcept { updates.clear(); }

    const std::optional<BoxedRange>& GetRange() const { return range; }
    // Copies the range, replacing any earlier one.
    void SetRange(const BoxedRange& newRange) { range = newRange; }

    UpdateOrigin GetOrigin() const { return origin; }
    void SetOrigin(UpdateOrigin newOrigin) noexcept { origin = newOrigin; }

    // Whether any update's key lies in the App key space.
    bool ContainsAppUpdates() const;

    // "{\n", every update's whole text and a line end in key order, "}\n". Values hold file
    // names and wrapped keys: write it to logs only at trace level.
    void Print(std::ostream& stream) const;
    std::string ToString() const;

private:
    Container updates;
    std::optional<BoxedRange> range;
    UpdateOrigin origin;
};

// "Local", "RemoteTime", "RemoteData" or "ConflictResolution" (also for any larger value).
const char* GetUpdateOriginName(MetaStoreUpdates::UpdateOrigin origin) noexcept;

std::ostream& operator<<(std::ostream& stream, MetaStoreUpdates::UpdateOrigin origin);
std::ostream& operator<<(std::ostream& stream, const MetaStoreUpdates& updates);
