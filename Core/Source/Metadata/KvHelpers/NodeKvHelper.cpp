#include "Metadata/KvHelpers/NodeKvHelper.h"

#include "Metadata/KvHelpers/NodeAttrBase.h"
#include "Metadata/KvHelpers/NodeBasePointerBase.h"
#include "Metadata/KvHelpers/NodeBwdBase.h"
#include "Metadata/KvHelpers/NodeFwdBase.h"
#include "Metadata/KvHelpers/NodeMetaBase.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/KvHelpers/RangeKvHelperBase.h"

#include <utility>

NodeKvHelper::NodeKvHelper(std::unique_ptr<AttrBase> attr,
                           std::unique_ptr<BasePointerBase> basePointer,
                           std::unique_ptr<MetaBase> meta, std::unique_ptr<BwdBase> bwd,
                           std::unique_ptr<FwdBase> fwd, std::unique_ptr<NodeRefHelper> nodeRef,
                           std::unique_ptr<RangeKvHelperBase> range)
    : attr(std::move(attr))
    , basePointer(std::move(basePointer))
    , meta(std::move(meta))
    , bwd(std::move(bwd))
    , fwd(std::move(fwd))
    , nodeRef(std::move(nodeRef))
    , range(std::move(range))
{}

NodeKvHelper::~NodeKvHelper() = default;

FileId NodeKvHelper::GetNodeFileId(const ConstTuple& key)
{
    return key.Get(1).AsFileId();
}

TupleRange NodeKvHelper::MakeEntryRange(const FileId& id) const
{
    return range->MakeNodeRecordsRange(id);
}

TupleRange NodeKvHelper::MakeDirEntriesRange(const FileId& directory) const
{
    return FwdBase::MakeDirEntriesRange(directory);
}
