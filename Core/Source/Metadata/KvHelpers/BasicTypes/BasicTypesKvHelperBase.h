#pragma once

#include "Common/FileSpace/KeyStackVersion.h"
#include "Common/Tuple/Tuple.h"

#include <cstdint>
#include <memory>
#include <string>

// How a single plain value (a setting, a counter) is stored under a key of its user's own. The
// helpers build and parse values only and have no state.
class BasicTypesKvHelperBase
{
public:
    virtual ~BasicTypesKvHelperBase() = default;

    virtual Tuple MakeUint64Value(std::uint64_t value) const = 0;
    virtual Tuple MakeStringValue(const std::string& text) const = 0;
    virtual void ParseUint64Value(const ConstTuple& value, std::uint64_t& out) const = 0;
    virtual void ParseStringValue(const ConstTuple& value, std::string& out) const = 0;
};

// The helper of the key stack: key stack 1 stores raw bytes, every other one-element tuples. An
// unset key stack is first resolved from the process's filespace version and written back into
// the caller's variable. Throws AssertionFailedException "Querying the filespace version before
// it is known." or FilespaceVersionException "Unable to construct keystack from filespace
// version" when it cannot be resolved; the variable is then unchanged.
std::unique_ptr<BasicTypesKvHelperBase> CreateBasicTypesKvHelper(KeyStackVersion& version);
