#pragma once

#include "ObjectLayout/Descriptor.h"
#include "ObjectLayout/Pointer.h"

#include <string>
#include <utility>
#include <vector>

namespace ObjectLayout {

// The pointers and descriptors visited on a walk from a file's root pointer down to a block, in
// order: each descriptor is the one its pointer names (empty when it could not be read).
using LayoutPath = std::vector<std::pair<Pointer, Descriptor>>;

// "[" then per step "{" the pointer ", " then "empty descr" or "descr.level=L, descr.startBlock=S"
// "}", steps separated by ", ", then "]". For log lines and exception arguments.
std::string PrintLayoutPath(const LayoutPath& path);

} // namespace ObjectLayout
