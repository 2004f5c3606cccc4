// The one place that knows every version's record helpers: NodeKvHelper itself works through
// the families' interfaces only.

#include "Common/FileSpace/FilespaceContext.h"
#include "Metadata/KvHelpers/AttributeKvHelper.h"
#include "Metadata/KvHelpers/BasePointerKvHelper.h"
#include "Metadata/KvHelpers/BwdKvHelper.h"
#include "Metadata/KvHelpers/FwdKvHelper.h"
#include "Metadata/KvHelpers/MetaKvHelper.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"
#include "Metadata/KvHelpers/NodeRefHelper.h"
#include "Metadata/KvHelpers/RangeKvHelper.h"
#include "Metadata/KvHelpers/V10/AttributeKvHelper.h"
#include "Metadata/KvHelpers/V10/BasePointerKvHelper.h"
#include "Metadata/KvHelpers/V10/BwdKvHelper.h"
#include "Metadata/KvHelpers/V10/FwdKvHelper.h"
#include "Metadata/KvHelpers/V10/MetaKvHelper.h"
#include "Metadata/KvHelpers/V10/RangeKvHelper.h"
#include "Metadata/KvHelpers/V4/BwdKvHelper.h"
#include "Metadata/KvHelpers/V4/FwdKvHelper.h"
#include "Metadata/KvHelpers/V6/MetaKvHelper.h"
#include "Metadata/KvHelpers/V8/MetaKvHelper.h"

#include <utility>

std::unique_ptr<NodeKvHelper> NodeKvHelper::Create(FilespaceVersion version)
{
    if (version == FilespaceVersion::Unknown)
    {
        version = CurrentFilespaceContext().GetFilespaceVersion();
    }
    const bool upToV10 = version <= FilespaceVersion::V10;

    std::unique_ptr<AttrBase> attr;
    std::unique_ptr<BasePointerBase> basePointer;
    if (upToV10)
    {
        attr = std::make_unique<V10::AttributeKvHelper>();
        basePointer = std::make_unique<V10::BasePointerKvHelper>();
    }
    else
    {
        attr = std::make_unique<AttributeKvHelper>();
        basePointer = std::make_unique<BasePointerKvHelper>();
    }

    std::unique_ptr<MetaBase> meta;
    if (version <= FilespaceVersion::V6)
    {
        meta = std::make_unique<V6::MetaKvHelper>();
    }
    else if (version <= FilespaceVersion::V8)
    {
        meta = std::make_unique<V8::MetaKvHelper>();
    }
    else if (upToV10)
    {
        meta = std::make_unique<V10::MetaKvHelper>();
    }
    else
    {
        meta = std::make_unique<MetaKvHelper>();
    }

    auto nodeRef = std::make_unique<NodeRefHelper>();
    std::unique_ptr<RangeKvHelperBase> range;
    if (upToV10)
    {
        range = std::make_unique<V10::RangeKvHelper>(*meta);
    }
    else
    {
        range = std::make_unique<RangeKvHelper>(*meta);
    }

    std::unique_ptr<BwdBase> bwd;
    std::unique_ptr<FwdBase> fwd;
    if (version <= FilespaceVersion::V4)
    {
        bwd = std::make_unique<V4::BwdKvHelper>();
        fwd = std::make_unique<V4::FwdKvHelper>();
    }
    else if (upToV10)
    {
        bwd = std::make_unique<V10::BwdKvHelper>();
        fwd = std::make_unique<V10::FwdKvHelper>();
    }
    else
    {
        bwd = std::make_unique<BwdKvHelper>();
        fwd = std::make_unique<FwdKvHelper>();
    }

    return std::make_unique<NodeKvHelper>(std::move(attr), std::move(basePointer), std::move(meta),
                                          std::move(bwd), std::move(fwd), std::move(nodeRef),
                                          std::move(range));
}
