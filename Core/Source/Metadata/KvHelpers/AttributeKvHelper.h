#pragma once

#include "Metadata/KvHelpers/NodeAttrBase.h"

// The attribute records of filespace versions 11 and later. Their value forms beyond the plain
// one are added with the attribute value records.
class AttributeKvHelper : public NodeKvHelper::AttrBase
{};
