#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/FileId/FileId.h"
#include "Common/Tuple/ConstTuple.h"
#include "Common/Tuple/Tuple.h"
#include "ObjectLayout/Pointer.h"

#include <cstddef>
#include <deque>
#include <unordered_map>
#include <vector>

class TupleKeyStore;

namespace BlockStore {

struct LayoutState;

// The held chains of layout changes of a file that this node's log store committed last, kept in
// the metadata store beside the file's root and written in the root's own commit: a layout
// reported from such a chain and given back after a restart is then told committed even once
// another node's commit has replaced the root this node stored (cutting, say, the blocks the
// chain added), where a comparison with the stored layout could not tell those blocks from blocks
// never stored. One record per node and file, (135, uint32 node, FileId) -> (uint8 form 1, then
// a tuple per chain, the newest first: the chain's lineage, the root its commit stored, then
// every base the chain had up to that commit, the oldest first), each pointer in its stored form
// as a nested tuple. The chain before the newest stays for a reporter that keeps a report past
// the next commit of the file (one told committed at a resume, whose change waits for that
// commit). Only the node in the key writes or reads the record; the file's deletion removes it.
// A commit never reads it: a read of a record the metadata store does not hold goes to the hub,
// and a commit must not wait for the hub. What a run wrote or read is kept in memory instead
// (Known); a record the run does not know is written with the new chain alone, which loses
// nothing: the reporter gives a report of an earlier run back before anything else of its file,
// and that resume reads the record.
class HeldChainCommits
{
public:
    struct Chain
    {
        ObjectLayout::Pointer lineage;
        ObjectLayout::Pointer root;
        std::vector<ObjectLayout::Pointer> bases;
    };
    // The newest first.
    using Record = std::vector<Chain>;

    static constexpr std::size_t maxChains = 2;
    // The most bases a chain names: its base moves only when a commit of it or a rebase onto
    // another node's commit moves it.
    static constexpr std::size_t maxBases = 16;

    static Tuple MakeKey(NodeId node, const FileId& file);
    // REQUIRES: a held state with its lineage and base, whose root is the one being stored.
    static Chain ChainOf(const LayoutState& committed);
    // The record with `chain` first: an older entry of the same chain goes, and the oldest past
    // maxChains.
    static Record Add(Record record, Chain chain);
    static Tuple MakeValue(const Record& record);
    // Empty for a value of another form.
    static Record Parse(const ConstTuple& value);
    // The node's record of the file; empty without one, or for one that does not parse.
    static Record Read(const TupleKeyStore& store, NodeId node, const FileId& file);

    // Whether the reported layout (root, base, lineage) was taken in by a commit the record
    // names: a report of its chain made on one of the bases the chain had up to that commit, or
    // of the root it stored. Every later report of the chain builds on that root or on a base
    // read after it.
    static bool Covers(const Record& record, const ObjectLayout::Pointer& root,
                       const ObjectLayout::Pointer& base, const ObjectLayout::Pointer& lineage);

    // Makes `base` the state's base, keeping the one it replaces among its earlier bases.
    static void MoveBase(LayoutState& state, const ObjectLayout::Pointer& base);

    // The records a log store run wrote or read, for at most the newest maxKnown files. Used on
    // the log store actor only.
    class Known
    {
    public:
        // Null when the run has none of the file.
        const Record* Find(const FileId& file) const;
        void Remember(const FileId& file, Record record);

    private:
        static constexpr std::size_t maxKnown = 4096;
        std::unordered_map<FileId, Record> records;
        // The files of records, the oldest first.
        std::deque<FileId> order;
    };
};

} // namespace BlockStore
