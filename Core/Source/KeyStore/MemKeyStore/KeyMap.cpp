/*
 * Implements a sorted map as a chain of layers, where a lookup takes the first entry it meets from
 * the newest layer down. Writes change the layer they are called on and adjust its count, which is
 * that layer's change to the live total and not its size. Freezing moves the entries into a new
 * parent; releasing a layer replays the newer neighbour's entries over it through the same write
 * methods, which keeps the counts right. Cursors merge the sorted layers by holding one iterator
 * in each.
 */
#include "KeyStore/MemKeyStore/KeyMap.h"

#include "Common/BasicTypes/ExceptionWrapper.h"

#include <cstring>
#include <new>
#include <stdexcept>

KeyMap::BufferPointer KeyMap::CopyBytes(const MemRange& bytes)
{
    // Two allocations a copy (the shared object, then its bytes) and a pointer more to follow on
    // every comparison made most of a map's writes and reads cost; here the counts, the header
    // and the bytes share one block. The header is a plain, non-owning Buffer over the bytes
    // behind it: nothing needs its destructor, the block's release ends it.
    struct alignas(Buffer) Unit
    {
        unsigned char bytes[alignof(Buffer)];
    };
    // Rounds up to whole units: were the header 24 bytes with alignment 8, 10 bytes of data would
    // need (24 + 10 + 7) / 8 = 5 units.
    const std::size_t units = (sizeof(Buffer) + bytes.GetSize() + sizeof(Unit) - 1) / sizeof(Unit);
    std::shared_ptr<Unit[]> block = std::make_shared_for_overwrite<Unit[]>(units);
    char* storage = reinterpret_cast<char*>(block.get());
    char* data = storage + sizeof(Buffer);
    if (bytes.GetSize() > 0)
    {
        std::memcpy(data, bytes.GetData(), bytes.GetSize());
    }
    const Buffer* header = new (storage) Buffer(data, bytes.GetSize());
    // The aliasing constructor yields a pointer to the header that shares the block's reference
    // count, so the last holder frees header and bytes together.
    return BufferPointer(std::move(block), header);
}

const KeyMap::Position& KeyMap::End()
{
    static const Position end{std::make_shared<const Buffer>(), std::make_shared<const Buffer>()};
    return end;
}

// The entries member is declared before comparator and so is initialised first, copying the
// parameter before the move empties it.
KeyMap::KeyMap(std::shared_ptr<KeyComparator> comparator)
    : entries(KeyLess{comparator})
    , comparator(std::move(comparator))
{}

KeyMap::BufferPointer KeyMap::Find(const MemRange& key) const
{
    for (const KeyMap* layer = this; layer != nullptr; layer = layer->parent.get())
    {
        const auto found = layer->entries.find(key);
        if (found != layer->entries.end())
        {
            // May be null: a tombstone ends the search here, so an older layer's value cannot show
            // through.
            return found->second;
        }
    }
    return nullptr;
}

MemRange KeyMap::Get(const MemRange& key, MutableBufferBase& out) const
{
    const BufferPointer value = Find(key);
    if (value == nullptr)
    {
        THROW_EXCEPTION(std::out_of_range("Key not found."));
    }
    return out.Copy(value->GetMemRange(), 0, 0);
}

bool KeyMap::Exists(const MemRange& key) const
{
    return Find(key) != nullptr;
}

void KeyMap::Put(const MemRange& key, const MemRange& value)
{
    if (key.GetSize() == 0)
    {
        THROW_EXCEPTION(std::invalid_argument("Key cannot be empty."));
    }
    // CopyBytes returns a non-null buffer even for an empty value, which keeps such a value
    // distinct from a tombstone.
    PutEntry(CopyBytes(key), CopyBytes(value));
}

void KeyMap::Delete(const MemRange& key)
{
    DeleteEntry(CopyBytes(key));
}

void KeyMap::PutEntry(BufferPointer key, BufferPointer value)
{
    // Searched in its own statement, because within one call the key could be moved from before
    // lower_bound reads it.
    const auto found = entries.lower_bound(key);
    PutEntryAt(found, std::move(key), std::move(value));
}

void KeyMap::DeleteEntry(BufferPointer key)
{
    const auto found = entries.lower_bound(key);
    DeleteEntryAt(found, std::move(key));
}

KeyMap::Entries::iterator KeyMap::PutEntryAt(Entries::iterator found, BufferPointer key,
                                             BufferPointer value)
{
    if (found == entries.end() || entries.key_comp()(key, found->first))
    {
        // The count rises only if the older layers show no live value; overriding one leaves the
        // total unchanged.
        if (parent == nullptr || parent->Find(key->GetMemRange()) == nullptr)
        {
            ++count;
        }
        entries.emplace_hint(found, std::move(key), std::move(value));
        return found;
    }
    if (found->second == nullptr)
    {
        ++count;
    }
    found->second = std::move(value);
    return std::next(found);
}

KeyMap::Entries::iterator KeyMap::DeleteEntryAt(Entries::iterator found, BufferPointer key)
{
    if (found != entries.end() && !entries.key_comp()(key, found->first))
    {
        if (found->second != nullptr)
        {
            --count;
        }
        // With no older layer there is nothing to hide, so the entry goes; otherwise it stays as a
        // tombstone.
        if (parent == nullptr)
        {
            return entries.erase(found);
        }
        found->second = nullptr;
        return std::next(found);
    }
    if (parent != nullptr && parent->Find(key->GetMemRange()) != nullptr)
    {
        --count;
        entries.emplace_hint(found, std::move(key), nullptr);
    }
    return found;
}

KeyMap::OrderedWriter::OrderedWriter(KeyMap& map)
    : map(map)
    , next(map.entries.begin())
{}

void KeyMap::OrderedWriter::Put(BufferPointer key, BufferPointer value)
{
    // Keys come in ascending order, so the entry after the last write is usually the place of
    // this one: it is, unless that entry is still less than the key.
    if (next != map.entries.end() && map.entries.key_comp()(next->first, key))
    {
        next = map.entries.lower_bound(key);
    }
    // With entries b, d, f, writing a leaves `next` at b; writing c finds b less, searches to d
    // and stays there; writing d replaces it and moves on to f.
    next = map.PutEntryAt(next, std::move(key), std::move(value));
}

void KeyMap::OrderedWriter::Delete(BufferPointer key)
{
    if (next != map.entries.end() && map.entries.key_comp()(next->first, key))
    {
        next = map.entries.lower_bound(key);
    }
    next = map.DeleteEntryAt(next, std::move(key));
}

void KeyMap::Clear()
{
    parent.reset();
    entries = Entries(KeyLess{comparator});
    count = 0;
}

// A layer's count may be negative: a parent with 3 keys under a layer that only deletes one of
// them gives -1 + 3 = 2.
std::int64_t KeyMap::CountKeys() const
{
    std::int64_t total = 0;
    for (const KeyMap* layer = this; layer != nullptr; layer = layer->parent.get())
    {
        total += layer->count;
    }
    return total;
}

void KeyMap::Freeze()
{
    auto frozen = std::make_shared<KeyMap>(comparator);
    frozen->entries = std::move(entries);
    frozen->count = count;
    frozen->parent = std::move(parent);
    parent = std::move(frozen);
    // A moved-from map may have lost its comparator along with its entries, so a new one is built
    // before the next write.
    entries = Entries(KeyLess{comparator});
    count = 0;
}

std::shared_ptr<KeyMap> KeyMap::GetFrozenLayer()
{
    // An empty layer without a parent is frozen too, so the result is never null.
    if (!entries.empty() || parent == nullptr)
    {
        Freeze();
    }
    return parent;
}

void KeyMap::ReleaseLayer(const std::shared_ptr<KeyMap>& layer)
{
    for (KeyMap* current = this; current->parent != nullptr; current = current->parent.get())
    {
        if (current->parent == layer)
        {
            current->MergeParent();
            return;
        }
    }
}

void KeyMap::MergeParent()
{
    // The newer layer's entries (usually few) are replayed onto the older layer's map (usually
    // large); what this layer shows stays the same.
    Entries aside = std::move(entries);
    entries = std::move(parent->entries);
    parent->entries = Entries(KeyLess{comparator});
    // Starts from the older layer's count and lets the replay correct it: with a and b below and a
    // newer layer that deletes a and adds c, it goes 2, 1, 2.
    count = parent->count;
    auto older = std::move(parent->parent);
    // Relinked before the replay, since PutEntry and DeleteEntry consult the parent to decide
    // counts and tombstones.
    parent = std::move(older);
    for (auto& [key, value] : aside)
    {
        if (value != nullptr)
        {
            PutEntry(key, value);
        }
        else
        {
            DeleteEntry(key);
        }
    }
}

template <bool Reverse>
template <typename PlaceAt>
KeyMap::Position KeyMap::Cursor<Reverse>::Start(const KeyMap& layer, PlaceAt placeAt)
{
    comparator = layer.comparator.get();
    places.clear();
    for (const KeyMap* current = &layer; current != nullptr; current = current->parent.get())
    {
        const Entries& entries = current->entries;
        if constexpr (Reverse)
        {
            // A reverse iterator reads the entry before its base: with keys a, c, e,
            // upper_bound(c) is e and reads as c, while lower_bound(c) is c and reads as a.
            places.push_back({Iterator(placeAt(entries)), entries.rend()});
        }
        else
        {
            places.push_back({placeAt(entries), entries.end()});
        }
    }
    return Settle();
}

template <bool Reverse>
KeyMap::Position KeyMap::Cursor<Reverse>::Seek(const KeyMap& layer, const MemRange& key)
{
    return Start(layer, [&key](const Entries& entries) {
        if (key.GetSize() == 0)
        {
            return Reverse ? entries.end() : entries.begin();
        }
        return Reverse ? entries.upper_bound(key) : entries.lower_bound(key);
    });
}

template <bool Reverse>
KeyMap::Position KeyMap::Cursor<Reverse>::SeekAfter(const KeyMap& layer, const MemRange& key)
{
    return Start(layer, [&key](const Entries& entries) {
        return Reverse ? entries.lower_bound(key) : entries.upper_bound(key);
    });
}

template <bool Reverse>
KeyMap::Position KeyMap::Cursor<Reverse>::Next()
{
    for (Place& place : places)
    {
        // Places not marked already stand beyond the returned key; advancing them would skip
        // entries.
        if (place.onCurrent)
        {
            ++place.at;
        }
    }
    return Settle();
}

template <bool Reverse>
KeyMap::Position KeyMap::Cursor<Reverse>::Settle()
{
    // Suppose the newest layer holds a tombstone for b and the entry d, and the older one a, b, c.
    // Going forward, a is returned first; then both places meet at b, the tombstone wins, both
    // step past it, and c comes next.
    for (;;)
    {
        Place* best = nullptr;
        for (Place& place : places)
        {
            place.onCurrent = false;
            if (place.at == place.end)
            {
                continue;
            }
            if (best != nullptr)
            {
                const int order = comparator->Compare(place.at->first->GetMemRange(),
                                                      best->at->first->GetMemRange());
                if ((Reverse ? -order : order) > 0)
                {
                    continue;
                }
                if (order != 0)
                {
                    // A smaller key in an older layer: every place chosen so far is behind it.
                    for (Place* newer = &places.front(); newer != &place; ++newer)
                    {
                        newer->onCurrent = false;
                    }
                    best = &place;
                }
            }
            else
            {
                best = &place;
            }
            place.onCurrent = true;
        }
        if (best == nullptr)
        {
            return End();
        }
        if (best->at->second != nullptr)
        {
            return {best->at->first, best->at->second};
        }
        // A tombstone hides its key in every older layer.
        for (Place& place : places)
        {
            if (place.onCurrent)
            {
                ++place.at;
            }
        }
    }
}

// The member templates are defined in this file, so both directions are instantiated here for
// other source files to link against.
template class KeyMap::Cursor<false>;
template class KeyMap::Cursor<true>;
