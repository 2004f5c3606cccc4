#include "KeyStore/MemKeyStore/KeyMap.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Buffers/MutableBuffer.h"

#include <stdexcept>

namespace {

KeyMap::BufferPointer CopyOf(const MemRange& bytes)
{
    return std::make_shared<const MutableBuffer>(bytes);
}

} // namespace

const KeyMap::Position& KeyMap::End()
{
    static const Position end{std::make_shared<const Buffer>(), std::make_shared<const Buffer>()};
    return end;
}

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
    PutEntry(CopyOf(key), CopyOf(value));
}

void KeyMap::Delete(const MemRange& key)
{
    DeleteEntry(CopyOf(key));
}

void KeyMap::PutEntry(BufferPointer key, BufferPointer value)
{
    auto found = entries.lower_bound(key);
    if (found == entries.end() || entries.key_comp()(key, found->first))
    {
        if (parent == nullptr || parent->Find(key->GetMemRange()) == nullptr)
        {
            ++count;
        }
        entries.emplace_hint(found, std::move(key), std::move(value));
        return;
    }
    if (found->second == nullptr)
    {
        ++count;
    }
    found->second = std::move(value);
}

void KeyMap::DeleteEntry(BufferPointer key)
{
    const auto found = entries.find(key);
    if (found != entries.end())
    {
        if (found->second != nullptr)
        {
            --count;
        }
        if (parent == nullptr)
        {
            entries.erase(found);
        }
        else
        {
            found->second = nullptr;
        }
        return;
    }
    if (parent != nullptr && parent->Find(key->GetMemRange()) != nullptr)
    {
        --count;
        entries.emplace(std::move(key), nullptr);
    }
}

void KeyMap::Clear()
{
    parent.reset();
    entries = Entries(KeyLess{comparator});
    count = 0;
}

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
    entries = Entries(KeyLess{comparator});
    count = 0;
}

std::shared_ptr<KeyMap> KeyMap::GetFrozenLayer()
{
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
    count = parent->count;
    auto older = std::move(parent->parent);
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

KeyMap::Position KeyMap::SeekFirst(const MemRange& key) const
{
    const auto candidate = key.GetSize() == 0 ? entries.begin() : entries.lower_bound(key);
    return MergeForward(candidate, parent != nullptr ? parent->SeekFirst(key) : End());
}

KeyMap::Position KeyMap::NextAfter(const MemRange& key) const
{
    return MergeForward(entries.upper_bound(key),
                        parent != nullptr ? parent->NextAfter(key) : End());
}

KeyMap::Position KeyMap::MergeForward(Entries::const_iterator candidate,
                                      Position parentPosition) const
{
    for (; candidate != entries.end(); ++candidate)
    {
        if (parentPosition.IsEnd())
        {
            for (; candidate != entries.end(); ++candidate)
            {
                if (candidate->second != nullptr)
                {
                    return {candidate->first, candidate->second};
                }
            }
            return End();
        }
        const int order =
            comparator->Compare(parentPosition.key->GetMemRange(), candidate->first->GetMemRange());
        if (order < 0)
        {
            return parentPosition;
        }
        if (candidate->second != nullptr)
        {
            // On equal keys the newer layer wins; the next step skips the parent's key.
            return {candidate->first, candidate->second};
        }
        if (order == 0)
        {
            parentPosition = parent->NextAfter(parentPosition.key->GetMemRange());
        }
    }
    return parentPosition;
}

KeyMap::Position KeyMap::SeekLast(const MemRange& bound) const
{
    const auto candidate = bound.GetSize() == 0
                               ? entries.rbegin()
                               : Entries::const_reverse_iterator(entries.upper_bound(bound));
    return MergeReverse(candidate, parent != nullptr ? parent->SeekLast(bound) : End());
}

KeyMap::Position KeyMap::PrevBefore(const MemRange& key) const
{
    return MergeReverse(Entries::const_reverse_iterator(entries.lower_bound(key)),
                        parent != nullptr ? parent->PrevBefore(key) : End());
}

KeyMap::Position KeyMap::MergeReverse(Entries::const_reverse_iterator candidate,
                                      Position parentPosition) const
{
    for (; candidate != entries.rend(); ++candidate)
    {
        if (parentPosition.IsEnd())
        {
            for (; candidate != entries.rend(); ++candidate)
            {
                if (candidate->second != nullptr)
                {
                    return {candidate->first, candidate->second};
                }
            }
            return End();
        }
        const int order =
            comparator->Compare(parentPosition.key->GetMemRange(), candidate->first->GetMemRange());
        if (order > 0)
        {
            return parentPosition;
        }
        if (candidate->second != nullptr)
        {
            return {candidate->first, candidate->second};
        }
        if (order == 0)
        {
            parentPosition = parent->PrevBefore(parentPosition.key->GetMemRange());
        }
    }
    return parentPosition;
}
