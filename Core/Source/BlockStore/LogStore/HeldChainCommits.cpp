/*
 * Remembers, per node and file, which layout chains were committed, so that a root or base named
 * later can be recognised as part of one of them. A chain is taken from a committed LayoutState,
 * put at the front of the file's record and stored as a single tuple; reading reverses this, and
 * Covers searches the result. MoveBase maintains the history of bases that a chain copies.
 * Records, chains and the in-memory Known are all bounded, so old entries drop out and are then no
 * longer recognised.
 */
#include "BlockStore/LogStore/HeldChainCommits.h"

#include "BlockStore/LogStore/Helpers/LayoutState.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "KeyStore/Common/TupleIterator.h"
#include "KeyStore/Common/TupleKeyStore.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/PointerEncoding.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace BlockStore {

namespace HeldChainCommitsLocal {

// First element of every stored value. Parse reads a value that starts with another number as an
// empty record.
constexpr std::uint8_t form = 1;
// Lineage, root and at least one base.
constexpr std::uint64_t leastPointers = 3;

void AppendPointer(Tuple& tuple, const ObjectLayout::Pointer& pointer)
{
    PointerEncoding::Buffer buffer;
    tuple.Append(TupleElement::FromConstTuple(PointerEncoding::Encode(pointer, buffer)));
}

// None for an element that is no chain of this form.
std::optional<HeldChainCommits::Chain> ParseChain(const TupleElement& element)
{
    if (element.GetType() != TupleElementType::Tuple)
    {
        return std::nullopt;
    }
    const ConstTuple encoded(element.AsMemRange());
    const std::uint64_t count = encoded.Count();
    if (count < leastPointers)
    {
        return std::nullopt;
    }
    std::vector<ObjectLayout::Pointer> pointers;
    for (std::uint64_t index = 0; index < count; ++index)
    {
        const TupleElement pointer = encoded.Get(index);
        if (pointer.GetType() != TupleElementType::Tuple)
        {
            return std::nullopt;
        }
        pointers.push_back(PointerEncoding::Decode(ConstTuple(pointer.AsMemRange())));
    }
    // The order is the one MakeValue writes: five pointers L, R, A, B, C become lineage L, root R
    // and bases A, B, C.
    HeldChainCommits::Chain chain;
    chain.lineage = pointers[0];
    chain.root = pointers[1];
    chain.bases.assign(pointers.begin() + 2, pointers.end());
    return chain;
}

} // namespace HeldChainCommitsLocal

using namespace HeldChainCommitsLocal;

Tuple HeldChainCommits::MakeKey(NodeId node, const FileId& file)
{
    return MakeAdaptiveTuple(MetadataKeySpace::HeldChainCommits, static_cast<std::uint32_t>(node),
                             file);
}

// The state must have both a lineage and a base root, as both are dereferenced unchecked. Bases
// run from oldest to current.
HeldChainCommits::Chain HeldChainCommits::ChainOf(const LayoutState& committed)
{
    Chain chain;
    chain.lineage = *committed.lineage;
    chain.root = committed.rootPointer;
    chain.bases = committed.earlierBases;
    chain.bases.push_back(*committed.baseRoot);
    return chain;
}

// A chain replaces the one of its lineage instead of joining it, so a lineage appears once. Adding
// a new B to [A, B, C] gives [B, A, C]; the cut at maxChains therefore drops the chain added
// longest ago.
HeldChainCommits::Record HeldChainCommits::Add(Record record, Chain chain)
{
    std::erase_if(record, [&chain](const Chain& each) {
        return PointsToSamePlace(each.lineage, chain.lineage);
    });
    record.insert(record.begin(), std::move(chain));
    if (record.size() > maxChains)
    {
        record.resize(maxChains);
    }
    return record;
}

// Two chains make a tuple of three elements, the form and one nested tuple each. An empty record
// leaves the form alone, which Parse reads back as empty.
Tuple HeldChainCommits::MakeValue(const Record& record)
{
    Tuple value;
    value.Append(TupleElement::FromUInt8(form));
    for (const Chain& chain : record)
    {
        Tuple encoded;
        AppendPointer(encoded, chain.lineage);
        AppendPointer(encoded, chain.root);
        for (const ObjectLayout::Pointer& base : chain.bases)
        {
            AppendPointer(encoded, base);
        }
        value.Append(TupleElement::FromConstTuple(encoded));
    }
    return value;
}

HeldChainCommits::Record HeldChainCommits::Parse(const ConstTuple& value)
{
    // All or nothing: one malformed chain, or an exception while decoding a pointer, empties the
    // whole result. Callers cannot tell this from a file without a record, and Covers then answers
    // false.
    try
    {
        const std::uint64_t count = value.Count();
        if (count < 2 || value.Get(0).GetType() != TupleElementType::UInt8 ||
            value.Get(0).ScalarAsUint64() != form)
        {
            return {};
        }
        Record record;
        for (std::uint64_t index = 1; index < count; ++index)
        {
            std::optional<Chain> chain = ParseChain(value.Get(index));
            if (!chain)
            {
                return {};
            }
            record.push_back(std::move(*chain));
        }
        return record;
    }
    catch (const std::exception&)
    {
        return {};
    }
}

HeldChainCommits::Record HeldChainCommits::Read(const TupleKeyStore& store, NodeId node,
                                                const FileId& file)
{
    const std::unique_ptr<TupleIterator> iterator =
        store.GetIterator(MakeSingleKeyQuery(MakeKey(node, file)));
    if (!iterator->IsValid())
    {
        return {};
    }
    return Parse(iterator->GetValue());
}

// Lineage and match must come from the same chain. For a chain with lineage L, root R and bases A
// and B, an unknown root with base A and lineage L is covered; root R with lineage M is not.
bool HeldChainCommits::Covers(const Record& record, const ObjectLayout::Pointer& root,
                              const ObjectLayout::Pointer& base,
                              const ObjectLayout::Pointer& lineage)
{
    return std::any_of(record.begin(), record.end(), [&](const Chain& chain) {
        return PointsToSamePlace(chain.lineage, lineage) &&
               (PointsToSamePlace(chain.root, root) ||
                std::any_of(chain.bases.begin(), chain.bases.end(),
                            [&base](const ObjectLayout::Pointer& each) {
                                return PointsToSamePlace(each, base);
                            }));
    });
}

void HeldChainCommits::MoveBase(LayoutState& state, const ObjectLayout::Pointer& base)
{
    if (state.baseRoot && !PointsToSamePlace(*state.baseRoot, base))
    {
        state.earlierBases.push_back(*state.baseRoot);
        // The limit leaves room for the current base, which ChainOf appends: were maxBases 4, the
        // fourth earlier base would push out the oldest, leaving three plus the current one.
        if (state.earlierBases.size() >= maxBases)
        {
            // The oldest go, bounding the record: a report made on a base that many moves ago
            // would be told not committed and applied onto the stored layout, as before this
            // record existed.
            state.earlierBases.erase(state.earlierBases.begin());
        }
    }
    state.baseRoot = base;
}

// Null means the file is not known here, unlike a known but empty record. The pointer reaches into
// the map, so it must not be used after a Remember that may evict the file.
const HeldChainCommits::Record* HeldChainCommits::Known::Find(const FileId& file) const
{
    const auto found = records.find(file);
    return found != records.end() ? &found->second : nullptr;
}

void HeldChainCommits::Known::Remember(const FileId& file, Record record)
{
    // Only a new file enters `order`, which keeps it listing each file in `records` once.
    // Replacing a record does not renew its place: were maxKnown 2, remembering A, B, A, C would
    // drop A.
    if (records.insert_or_assign(file, std::move(record)).second)
    {
        order.push_back(file);
        if (order.size() > maxKnown)
        {
            // The map entry goes first, since its key is read from the front of `order`.
            records.erase(order.front());
            order.pop_front();
        }
    }
}

} // namespace BlockStore
