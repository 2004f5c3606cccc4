#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "ObjectLayout/Pointer.h"

#include <optional>
#include <vector>

class TupleKeyStore;

namespace BlockStore {

struct LayoutState;

// The held chain of layout changes of a file that this node's log store last committed, kept in
// the metadata store beside the file's root and written in the root's own commit: a layout
// reported from the chain and given back after a restart is then told committed even once
// another node's commit has replaced the root this node stored (cutting, say, the blocks the
// chain added), where a comparison with the stored layout could not tell those blocks from blocks
// never stored. One record per node and file, (135, uint32 node, FileId) -> (uint8 form 1, the
// chain's lineage, the root the commit stored, then every base the chain had up to that commit,
// the oldest first), each pointer in its stored form as a nested tuple. Only the node in the key
// writes or reads it; a later commit of a chain of the file replaces it, the file's deletion
// removes it. Stateless.
class HeldChainCommits
{
public:
    struct Record
    {
        ObjectLayout::Pointer lineage;
        ObjectLayout::Pointer root;
        std::vector<ObjectLayout::Pointer> bases;
    };

    // The most bases a record names: the chain's base moves only when a commit of it or a
    // rebase onto another node's commit moves it.
    static constexpr std::size_t maxBases = 16;

    static Tuple MakeKey(NodeId node, const FileId& file);
    // REQUIRES: a held state with its lineage and base, whose root is the one being stored.
    static Tuple MakeValue(const LayoutState& committed);
    // None for a value of another form.
    static std::optional<Record> Parse(const ConstTuple& value);
    // The node's record of the file; none without one, or for one that does not parse.
    static std::optional<Record> Read(const TupleKeyStore& store, NodeId node, const FileId& file);

    // Whether the reported layout (root, base, lineage) was taken in by the commit the record
    // names: a report of its chain made on one of the bases the chain had up to that commit, or
    // of the root it stored. Every later report of the chain builds on that root or on a base
    // read after it.
    static bool Covers(const Record& record, const ObjectLayout::Pointer& root,
                       const ObjectLayout::Pointer& base, const ObjectLayout::Pointer& lineage);

    // Makes `base` the state's base, keeping the one it replaces among its earlier bases.
    static void MoveBase(LayoutState& state, const ObjectLayout::Pointer& base);
};

} // namespace BlockStore
