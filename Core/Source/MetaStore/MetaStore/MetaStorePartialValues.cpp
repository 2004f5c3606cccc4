/*
 * Completes puts that carry only part of a value by merging them with the value the key held
 * before, just ahead of the commit below. CommitUpdates selects the puts of Local sets, and
 * MergePartialValue swaps each one's value in place, relying on the previous values gathered
 * during PrepareUpdates. Merge walks both encoded tuples side by side and joins their byte ranges.
 */
#include "MetaStore/MetaStore/MetaStorePartialValues.h"

#include "Common/Profile/ProfileScope.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/MetaStoreUpdates.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {
// Compared with the first byte of an encoded element, which holds its type.
constexpr auto KeepElement = static_cast<char>(TupleElementType::Any);
constexpr auto KeepTail = static_cast<char>(TupleElementType::AnySuffix);

// The encoded bytes of the element at the iterator, which moves past it.
std::string_view TakeElement(const ConstTuple& tuple, TupleElementIterator& element)
{
    const std::uint64_t start = element.GetPosition();
    element.Next();
    return std::string_view(tuple.GetData() + start, element.GetPosition() - start);
}

// The encoded merged tuple. The merge works on encoded bytes, so every element keeps the exact
// encoding it came with.
std::string Merge(const ConstTuple& partial, const ConstTuple& stored)
{
    static const Tuple emptyElement = MakeTuple(TupleElement::Empty());
    const std::string_view empty(emptyElement.GetData(), emptyElement.GetSize());

    std::string merged;
    merged.reserve(partial.GetSize() + stored.GetSize());
    TupleElementIterator next(partial);
    TupleElementIterator old(stored);
    bool keepTail = false;
    // Positions kept by AnySuffix where nothing was stored; they are padded with Empty elements
    // only when an element follows them.
    std::uint64_t gaps = 0;
    // Example: partial (Any, 5, AnySuffix) over stored (1, 2, 3, 4) keeps 1, replaces 2 by 5,
    // keeps 3, and the tail step after the loop appends 4, giving (1, 5, 3, 4).
    while (!next.IsEnd())
    {
        const char type = partial.GetData()[next.GetPosition()];
        const std::string_view element = TakeElement(partial, next);
        // The stored side advances even when its element is replaced, so positions stay aligned.
        // An empty view means nothing is stored here, as a real element has at least its type
        // byte.
        const std::string_view storedElement =
            old.IsEnd() ? std::string_view() : TakeElement(stored, old);
        if (type == KeepTail)
        {
            keepTail = true;
            if (storedElement.empty())
            {
                ++gaps;
                continue;
            }
        }
        // Example with nothing stored: (AnySuffix, 5) becomes (Empty, 5), while (5, AnySuffix)
        // becomes just (5), because no element follows the gap.
        for (; gaps > 0; --gaps)
        {
            merged += empty;
        }
        if (type == KeepTail || type == KeepElement)
        {
            merged += storedElement.empty() ? empty : storedElement;
        }
        else
        {
            merged += element;
        }
    }
    // One AnySuffix at any position is enough to keep the stored elements beyond the put's length.
    if (keepTail && !old.IsEnd())
    {
        const std::uint64_t rest = old.GetPosition();
        merged.append(stored.GetData() + rest, stored.GetSize() - rest);
    }
    return merged;
}
} // namespace

MetaStorePartialValues::MetaStorePartialValues(const Logger& parent)
    : MetaStoreStage(parent, "PartialValues", 0)
{}

void MetaStorePartialValues::Init()
{
    MetaStoreStage::Init();
    lowerUpdater = FindLowerStage<MetaStoreUpdater>();
}

void MetaStorePartialValues::PrepareUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    if (lowerUpdater != nullptr)
    {
        lowerUpdater->PrepareUpdates(updates);
    }
}

void MetaStorePartialValues::CommitUpdates(const std::vector<MetaStoreUpdates*>& updates)
{
    PROFILE_FUNCTION();
    for (MetaStoreUpdates* set : updates)
    {
        // In sets of another origin the markers are not interpreted; their values go down as they
        // are.
        if (set->GetOrigin() != MetaStoreUpdates::UpdateOrigin::Local)
        {
            continue;
        }
        for (MetaStoreUpdate& update : *set)
        {
            if (update.kind == MetaStoreUpdate::UpdateKind::Put)
            {
                MergePartialValue(update);
            }
        }
    }
    if (lowerUpdater != nullptr)
    {
        lowerUpdater->CommitUpdates(updates);
    }
}

void MetaStorePartialValues::Flush()
{
    if (lowerUpdater != nullptr)
    {
        lowerUpdater->Flush();
    }
}

void MetaStorePartialValues::MergePartialValue(MetaStoreUpdate& update)
{
    if (update.key.GetSpace() != KeySpaces::App)
    {
        return;
    }
    // A deleted record holds nothing a partial value could keep.
    const bool holdsValue =
        update.previous && update.previous->GetState().value_or(ConstBoxedValue::LiveState) ==
                               ConstBoxedValue::LiveState;
    // A previous value without a state counts as live. The empty tuple used otherwise makes Any
    // yield Empty and AnySuffix add nothing.
    const ConstTuple stored = holdsValue ? update.previous->GetValue() : ConstTuple();
    const std::string merged = Merge(update.value.GetValue(), stored);
    update.value = BoxedValue::FromValue(ConstTuple(merged));
}
