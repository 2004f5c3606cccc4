#pragma once

#include "Metadata/KvHelpers/NodeAttrBase.h"

namespace V10 {

// The attribute records of filespace versions up to 10. Their value forms beyond the plain one
// are added with the attribute value records.
class AttributeKvHelper : public NodeKvHelper::AttrBase
{};

} // namespace V10
