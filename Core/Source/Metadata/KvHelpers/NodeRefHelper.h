#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/NodeKvHelper.h"

// Node reference records (2, node, 25, referenced) with the empty value, written from filespace
// version 11 each time an entry is created. Stateless.
class NodeKvHelper::NodeRefHelper
{
public:
    static Tuple MakeKey(const FileId& node, const FileId& referenced);
    static Tuple MakeValue() { return Tuple(); }
    // Every node reference record of the node.
    static TupleRange MakeRange(const FileId& node);
};
