#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/ConstTuple.h"
#include "KeyStore/Common/TupleRange.h"

#include <memory>

class RangeKvHelperBase;

// The node records of a filespace of version 4 or later: every record that describes a node
// lives in key space 2 under (2, FileId, record kind, ...). A NodeKvHelper bundles the helper of
// each record family in the variant that one filespace version uses; the families' interfaces
// are declared in their own headers (NodeAttrBase.h, NodeBasePointerBase.h, NodeMetaBase.h,
// NodeBwdBase.h, NodeFwdBase.h, NodeRefHelper.h, RangeKvHelperBase.h).
//
// Complete when Create returns and never changed afterwards: every operation is const and a pure
// function of its arguments, so one instance serves every thread without locks.
class NodeKvHelper
{
public:
    class AttrBase;
    class BasePointerBase;
    class MetaBase;
    class BwdBase;
    class FwdBase;
    class NodeRefHelper;

    // The helper set of the filespace version; an unset version (0) is first replaced by the
    // process's filespace version. Throws AssertionFailedException "Querying the filespace
    // version before it is known." when both are unset; nothing is built then.
    static std::unique_ptr<NodeKvHelper> Create(FilespaceVersion version);

    NodeKvHelper(std::unique_ptr<AttrBase> attr, std::unique_ptr<BasePointerBase> basePointer,
                 std::unique_ptr<MetaBase> meta, std::unique_ptr<BwdBase> bwd,
                 std::unique_ptr<FwdBase> fwd, std::unique_ptr<NodeRefHelper> nodeRef,
                 std::unique_ptr<RangeKvHelperBase> range);
    virtual ~NodeKvHelper();

    NodeKvHelper(const NodeKvHelper&) = delete;
    NodeKvHelper& operator=(const NodeKvHelper&) = delete;

    // Element 1 of any node record key. Throws std::out_of_range when the key has no element 1.
    static FileId GetNodeFileId(const ConstTuple& key);

    // The entry's own records, from its attributes to its metadata (and, where the layout has
    // them, its node references): what the metadata cache must hold to serve the entry by id.
    TupleRange MakeEntryRange(const FileId& id) const;
    // Every forward record of the directory: its listing.
    TupleRange MakeDirEntriesRange(const FileId& directory) const;

    const AttrBase& GetAttrHelper() const { return *attr; }
    const BasePointerBase& GetBasePointerHelper() const { return *basePointer; }
    const MetaBase& GetMetaHelper() const { return *meta; }
    const BwdBase& GetBwdHelper() const { return *bwd; }
    const FwdBase& GetFwdHelper() const { return *fwd; }
    const NodeRefHelper& GetNodeRefHelper() const { return *nodeRef; }
    const RangeKvHelperBase& GetRangeHelper() const { return *range; }

private:
    // Declared in this order so that destruction releases the range helper first (it points at
    // the attribute, meta and node-reference helpers) and the attribute helper last.
    std::unique_ptr<AttrBase> attr;
    std::unique_ptr<BasePointerBase> basePointer;
    std::unique_ptr<MetaBase> meta;
    std::unique_ptr<BwdBase> bwd;
    std::unique_ptr<FwdBase> fwd;
    std::unique_ptr<NodeRefHelper> nodeRef;
    std::unique_ptr<RangeKvHelperBase> range;
};
