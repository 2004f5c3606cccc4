#pragma once

#include <map>
#include <string>

// The named text entries that the stages of the block-store chain attach to a block, in its aux
// area: the compression and encryption entries and the "metadata" entry. Ordered by key, bytewise.
using AuxData = std::map<std::string, std::string>;
