#pragma once

#include "Common/Buffers/Buffer.h"
#include "Common/Buffers/MutableBufferBase.h"
#include "KeyStore/Common/KeyComparator.h"

#include <cstdint>
#include <map>
#include <memory>
#include <type_traits>
#include <vector>

// The sorted byte-key map under the in-memory key store: keys and values as shared, owned
// buffers ordered by a KeyComparator, made cheap to snapshot by layering. A snapshot freezes the
// current layer and puts an empty layer on top of it; reads consult the layers from newest to
// oldest; writes reach only the top layer; when the last reader of a frozen layer goes away, the
// layer is merged into its newer neighbour. A layer marks a key deleted with a tombstone (an
// entry without value) when an older layer may hold it.
//
// A KeyMap object is one layer. It has no lock: every call is made under the owning store's lock.
// Layers and buffers are shared through atomically counted references, so holders may drop them
// from any thread.
class KeyMap
{
public:
    using BufferPointer = std::shared_ptr<const Buffer>;

    // One entry met by an iteration; at the end when its key is empty.
    struct Position
    {
        BufferPointer key;
        BufferPointer value;

        bool IsEnd() const { return key->IsEmpty(); }
    };

    // The process-wide end position (empty key and value).
    static const Position& End();

    // The order of the layer's keys, over shared buffers and plain byte ranges.
    struct KeyLess
    {
        using is_transparent = void;
        std::shared_ptr<KeyComparator> comparator;

        bool operator()(const BufferPointer& a, const BufferPointer& b) const
        {
            return comparator->Compare(a->GetMemRange(), b->GetMemRange()) < 0;
        }
        bool operator()(const BufferPointer& a, const MemRange& b) const
        {
            return comparator->Compare(a->GetMemRange(), b) < 0;
        }
        bool operator()(const MemRange& a, const BufferPointer& b) const
        {
            return comparator->Compare(a, b->GetMemRange()) < 0;
        }
    };

private:
    // A null value is a tombstone.
    using Entries = std::map<BufferPointer, BufferPointer, KeyLess>;

public:
    // A shared copy of `bytes` in one heap block (reference counts, buffer header and bytes
    // together). Throws std::bad_alloc.
    static BufferPointer CopyBytes(const MemRange& bytes);

    explicit KeyMap(std::shared_ptr<KeyComparator> comparator);

    KeyMap(const KeyMap&) = delete;
    KeyMap& operator=(const KeyMap&) = delete;

    // Copies the key's value into `out` from offset 0 and returns the copy's range. Throws
    // std::out_of_range "Key not found." when no live value exists.
    MemRange Get(const MemRange& key, MutableBufferBase& out) const;

    bool Exists(const MemRange& key) const;

    // Copies both and writes them. Throws std::invalid_argument "Key cannot be empty." for an
    // empty key; nothing changes then.
    void Put(const MemRange& key, const MemRange& value);

    // Copies the key and deletes it; deleting a key that is not live does nothing.
    void Delete(const MemRange& key);

    // The newest value of the key across the layers, or null.
    BufferPointer Find(const MemRange& key) const;

    // Writes one key (no check: write batches and merges reach the layer here).
    void PutEntry(BufferPointer key, BufferPointer value);
    void DeleteEntry(BufferPointer key);

    // Writes a run of entries given in ascending key order, each key once (a write batch's):
    // each write searches on from where the one before it landed instead of from the root.
    class OrderedWriter
    {
    public:
        explicit OrderedWriter(KeyMap& map);
        void Put(BufferPointer key, BufferPointer value);
        void Delete(BufferPointer key);

    private:
        KeyMap& map;
        // Every entry before `next` is less than the key written next.
        Entries::iterator next;
    };

    // Empties the layer and cuts it from every older layer.
    void Clear();

    // The number of live keys seen through this layer.
    std::int64_t CountKeys() const;

    // On the top layer: the frozen layer a snapshot or iterator reads. Freezes the top layer's
    // content first unless it is empty and already has a parent, so views taken with no write in
    // between share one layer. Constant cost.
    std::shared_ptr<KeyMap> GetFrozenLayer();

    // On the top layer: merges `layer` into its newer neighbour in the chain; nothing happens
    // when the chain no longer holds it (cut by Clear). The caller releases only a layer that
    // nothing but the caller and the newer layer refer to.
    void ReleaseLayer(const std::shared_ptr<KeyMap>& layer);

    // A walk through the view of one layer that keeps its place in every layer of its chain, so
    // that a step searches nothing: the iterators' road. It stays valid while no layer of the
    // chain is merged (ReleaseLayer); after a merge the walk is placed again with SeekAfter.
    // Used under the owning store's lock, like the layers.
    template <bool Reverse>
    class Cursor
    {
    public:
        // Forward: the first live entry not less than `key` (an empty key: the first entry).
        // Reverse: the greatest live entry not greater than `key` (empty: the greatest entry).
        Position Seek(const KeyMap& layer, const MemRange& key);
        // The first live entry after `key` in the walk's direction.
        Position SeekAfter(const KeyMap& layer, const MemRange& key);
        // The live entry after the one the last call returned. REQUIRES: that call returned an
        // entry, not the end, and no layer of the chain was merged since.
        Position Next();

    private:
        using Iterator =
            std::conditional_t<Reverse, Entries::const_reverse_iterator, Entries::const_iterator>;
        struct Place
        {
            Iterator at;
            Iterator end;
            bool onCurrent = false; // `at` holds the key last returned
        };

        template <typename PlaceAt>
        Position Start(const KeyMap& layer, PlaceAt placeAt);
        // Returns the smallest key (the greatest in reverse) under the places, the newest layer's
        // entry winning; a tombstone's key is passed over in every layer.
        Position Settle();

        std::vector<Place> places; // newest layer first
        const KeyComparator* comparator = nullptr;
    };

private:
    void Freeze();
    void MergeParent();
    // Write `key` given the first entry not less than it; return the entry after it.
    Entries::iterator PutEntryAt(Entries::iterator found, BufferPointer key, BufferPointer value);
    Entries::iterator DeleteEntryAt(Entries::iterator found, BufferPointer key);

    Entries entries;
    std::int64_t count = 0;
    std::shared_ptr<KeyMap> parent;
    std::shared_ptr<KeyComparator> comparator;
};
