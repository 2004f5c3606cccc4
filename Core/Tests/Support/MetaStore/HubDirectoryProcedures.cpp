/*
 * Answers three read-only queries over the node records of a file tree, two walking down from
 * directories and one walking up to the parents. The two downward procedures only unpack their
 * arguments and share one breadth-first walk; the upward one follows backward records in a loop of
 * its own. Each step reads one key range at the caller's snapshot and adds it to the context as
 * one result, so a client learns which range was covered as well as which records lie in it. No
 * state outlives a call, and a set of visited ids ends walks over looping records.
 */
#include "Support/MetaStore/HubDirectoryProcedures.h"

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/KeyRangeQuery.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_set>
#include <vector>

namespace HubDirectoryProcedures {
namespace {

constexpr std::uint8_t NodeSpace = 2;
constexpr std::uint8_t BackwardKind = 30;
constexpr std::uint8_t ForwardKind = 40;
constexpr std::uint8_t DirectoryType = 2;

// Min and Max in the last place bracket whatever name or parent id stands there: kind 40 gives (2,
// id, 40, Min) to (2, id, 40, Max), which is every forward record of that id and none of another
// kind.
TupleRange NodeKindRange(const FileId& id, std::uint8_t kind)
{
    return TupleRange(MakeTuple(NodeSpace, id, kind, TupleElement::Min()),
                      MakeTuple(NodeSpace, id, kind, TupleElement::Max()));
}

std::uint32_t ArgumentUint32(const ConstTuple& args, std::uint64_t index)
{
    return static_cast<std::uint32_t>(args.Get(index).ScalarAsUint64());
}

// The id a directory's own entries lie under, when the forward value names a directory.
std::optional<FileId> SubdirectoryOf(const ConstTuple& fwdValue)
{
    // The count is tested first, so a value with fewer than three elements counts as no directory
    // instead of making Get(2) throw.
    if (fwdValue.Count() < 3 || fwdValue.Get(2).GetType() != TupleElementType::UInt8 ||
        fwdValue.Get(2).ScalarAsUint64() != DirectoryType)
    {
        return std::nullopt;
    }
    const TupleElement ids = fwdValue.Get(1);
    if (ids.GetType() == TupleElementType::Version)
    {
        return ids.AsFileId();
    }
    if (ids.GetType() == TupleElementType::Tuple)
    {
        const ConstTuple pair(ids.AsMemRange());
        // An empty pair, or one whose first element is no version, yields no id; the entry is
        // still answered as a record but is not descended into.
        if (pair.Count() > 0 && pair.Get(0).GetType() == TupleElementType::Version)
        {
            return pair.Get(0).AsFileId();
        }
    }
    return std::nullopt;
}

// Breadth first from the listed directories, within both budgets.
void AnswerDirectories(MetaStoreProcContext* context, std::uint32_t snapshot,
                       const std::vector<FileId>& roots, std::uint32_t maxNodes,
                       std::uint32_t maxDirs)
{
    std::deque<FileId> pending(roots.begin(), roots.end());
    std::unordered_set<FileId> seen;
    std::uint64_t nodesLeft = maxNodes;
    std::uint32_t dirsLeft = maxDirs;
    while (!pending.empty() && dirsLeft > 0 && nodesLeft > 0)
    {
        const FileId directory = pending.front();
        pending.pop_front();
        // A repeated directory is dropped before anything is read, so it uses up neither budget.
        if (!seen.insert(directory).second)
        {
            continue;
        }
        const TupleRange range = NodeKindRange(directory, ForwardKind);
        KeyRangeQuery query(range);
        query.snapshotId = snapshot;
        std::unique_ptr<TupleIterator> records = context->GetIterator(query);
        std::uint64_t count = 0;
        Tuple lastTaken;
        // The iterator moves on before the count is tested again, so its validity after the loop
        // tells whether records remain. With nodesLeft 3, a directory of three records ends
        // invalid and is answered whole; one of four stops on the fourth, and the range is cut at
        // the third key. As nodesLeft is above zero here, a cut always has a last record taken.
        for (; records->IsValid() && count < nodesLeft; records->MoveNext(), ++count)
        {
            lastTaken.Assign(records->GetKey());
            if (const std::optional<FileId> child = SubdirectoryOf(records->GetValue()))
            {
                pending.push_back(*child);
            }
        }
        const bool cut = records->IsValid();
        if (cut)
        {
            // The answer covers the directory up to the last record taken, no further, or the
            // client would take the rest of the range for empty. A read of the narrowed range
            // keeps the records' version data, which a wrapper around the store's iterator
            // would lose.
            query.range = TupleRange(range.begin, lastTaken);
            records = context->GetIterator(query);
        }
        context->AddResult(query.range, Tuple(), records.get(), false, true);
        nodesLeft -= count;
        --dirsLeft;
        if (cut)
        {
            return;
        }
    }
}

void GetDirRecursive(MetaStoreProcContext* context, const ProcParams& params)
{
    const ConstTuple& args = params.args;
    AnswerDirectories(context, ArgumentUint32(args, 0), {args.Get(1).AsFileId()},
                      ArgumentUint32(args, 2), ArgumentUint32(args, 3));
}

void GetDirsRecursive(MetaStoreProcContext* context, const ProcParams& params)
{
    const ConstTuple& args = params.args;
    const ConstTuple listed(args.Get(1).AsMemRange());
    std::vector<FileId> roots;
    for (std::uint64_t index = 0; index < listed.Count(); ++index)
    {
        roots.push_back(listed.Get(index).AsFileId());
    }
    AnswerDirectories(context, ArgumentUint32(args, 0), roots, ArgumentUint32(args, 2),
                      ArgumentUint32(args, 3));
}

void GetParentDir(MetaStoreProcContext* context, const ProcParams& params)
{
    const ConstTuple& args = params.args;
    const std::uint32_t snapshot = ArgumentUint32(args, 0);
    FileId id = args.Get(1).AsFileId();
    // Get throws when the element is missing, so a call without the flag fails before any record
    // is read.
    static_cast<void>(args.Get(2)); // the layout flag must be there
    std::unordered_set<FileId> seen;
    // For a node A under B, where B has no backward records, the first pass answers the range of A
    // and the second finds nothing for B and returns. An id met before ends the loop.
    while (seen.insert(id).second)
    {
        const TupleRange range = NodeKindRange(id, BackwardKind);
        KeyRangeQuery query(range);
        query.snapshotId = snapshot;
        const std::unique_ptr<TupleIterator> records = context->GetIterator(query);
        if (!records->IsValid())
        {
            return;
        }
        // The parent is read before the iterator is handed to AddResult, so the walk does not
        // depend on where that call leaves it.
        const FileId parent = records->GetKey().Get(3).AsFileId();
        context->AddResult(range, Tuple(), records.get(), false, true);
        id = parent;
    }
}

} // namespace

void Register(MetaStoreProcControl& hubStore)
{
    hubStore.RegisterProcedure("GetDirRecursive", MetaStoreProcDefinition(&GetDirRecursive));
    hubStore.RegisterProcedure("GetDirsRecursive", MetaStoreProcDefinition(&GetDirsRecursive));
    hubStore.RegisterProcedure("GetParentDir", MetaStoreProcDefinition(&GetParentDir));
}

} // namespace HubDirectoryProcedures
