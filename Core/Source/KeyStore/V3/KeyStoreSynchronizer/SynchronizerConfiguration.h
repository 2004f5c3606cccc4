#pragma once

#include <Poco/Dynamic/Var.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Poco::Util {
class AbstractConfiguration;
}

namespace V3 {

// How the synchroniser's creator hands it settings: the value of a key, or the default given.
using ConfigurationAccessor =
    std::function<Poco::Dynamic::Var(const std::string& key, const Poco::Dynamic::Var& fallback)>;

// An accessor over the process configuration (its text values); a null configuration or an
// absent key gives the default. The configuration must outlive the accessor.
ConfigurationAccessor
MakeProcessConfigurationAccessor(const Poco::Util::AbstractConfiguration* configuration);

// The key's value as an unsigned 64-bit number, the default when the accessor is empty or the
// key absent. Throws InvalidArgumentException naming the key and the value when the value is not
// such a number.
std::uint64_t ReadUnsignedSetting(const ConfigurationAccessor& accessor, const std::string& key,
                                  std::uint64_t fallback);

} // namespace V3
