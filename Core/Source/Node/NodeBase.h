#pragma once

#include "Node/NodeInfo.h"

// The description of this client as a node of its filespace.
class NodeBase
{
public:
    virtual ~NodeBase() = default;

    // The node's description, always with an assigned node index: a node without one draws it
    // first. Throws what drawing the index throws.
    virtual NodeInfo GetNodeInfo() = 0;
};
