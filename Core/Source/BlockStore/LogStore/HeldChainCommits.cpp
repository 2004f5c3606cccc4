#include "BlockStore/LogStore/HeldChainCommits.h"

#include "BlockStore/LogStore/Helpers/LayoutState.h"
#include "ConfigManager/KeyRangeQueries.h"
#include "MetaStore/Common/TupleIterator.h"
#include "MetaStore/Common/TupleKeyStore.h"
#include "Metadata/FileLayoutManagerBase.h"
#include "Metadata/KvHelpers/MetadataKeySpaces.h"
#include "Metadata/KvHelpers/PointerEncoding.h"

#include <algorithm>
#include <exception>

namespace BlockStore {

namespace HeldChainCommitsLocal {

constexpr std::uint8_t form = 1;
// Form, lineage, root and at least one base.
constexpr std::uint64_t leastCount = 4;

void AppendPointer(Tuple& tuple, const ObjectLayout::Pointer& pointer)
{
    PointerEncoding::Buffer buffer;
    tuple.Append(TupleElement::FromConstTuple(PointerEncoding::Encode(pointer, buffer)));
}

} // namespace HeldChainCommitsLocal

using namespace HeldChainCommitsLocal;

Tuple HeldChainCommits::MakeKey(NodeId node, const FileId& file)
{
    return MakeAdaptiveTuple(MetadataKeySpace::HeldChainCommits, static_cast<std::uint32_t>(node),
                             file);
}

Tuple HeldChainCommits::MakeValue(const LayoutState& committed)
{
    Tuple value;
    value.Append(TupleElement::FromUInt8(form));
    AppendPointer(value, *committed.lineage);
    AppendPointer(value, committed.rootPointer);
    for (const ObjectLayout::Pointer& base : committed.earlierBases)
    {
        AppendPointer(value, base);
    }
    AppendPointer(value, *committed.baseRoot);
    return value;
}

std::optional<HeldChainCommits::Record> HeldChainCommits::Parse(const ConstTuple& value)
{
    try
    {
        const std::uint64_t count = value.Count();
        if (count < leastCount || value.Get(0).GetType() != TupleElementType::UInt8 ||
            value.Get(0).ScalarAsUint64() != form)
        {
            return std::nullopt;
        }
        std::vector<ObjectLayout::Pointer> pointers;
        for (std::uint64_t index = 1; index < count; ++index)
        {
            const TupleElement element = value.Get(index);
            if (element.GetType() != TupleElementType::Tuple)
            {
                return std::nullopt;
            }
            pointers.push_back(PointerEncoding::Decode(ConstTuple(element.AsMemRange())));
        }
        Record record;
        record.lineage = pointers[0];
        record.root = pointers[1];
        record.bases.assign(pointers.begin() + 2, pointers.end());
        return record;
    }
    catch (const std::exception&)
    {
        return std::nullopt;
    }
}

std::optional<HeldChainCommits::Record>
HeldChainCommits::Read(const TupleKeyStore& store, NodeId node, const FileId& file)
{
    const Tuple key = MakeKey(node, file);
    const std::unique_ptr<TupleIterator> iterator = store.GetIterator(MakeSingleKeyQuery(key));
    if (!iterator->IsValid())
    {
        return std::nullopt;
    }
    return Parse(iterator->GetValue());
}

bool HeldChainCommits::Covers(const Record& record, const ObjectLayout::Pointer& root,
                              const ObjectLayout::Pointer& base,
                              const ObjectLayout::Pointer& lineage)
{
    if (!PointsToSamePlace(record.lineage, lineage))
    {
        return false;
    }
    return PointsToSamePlace(record.root, root) ||
           std::any_of(record.bases.begin(), record.bases.end(),
                       [&base](const ObjectLayout::Pointer& each) {
                           return PointsToSamePlace(each, base);
                       });
}

void HeldChainCommits::MoveBase(LayoutState& state, const ObjectLayout::Pointer& base)
{
    if (state.baseRoot && !PointsToSamePlace(*state.baseRoot, base))
    {
        state.earlierBases.push_back(*state.baseRoot);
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

} // namespace BlockStore
