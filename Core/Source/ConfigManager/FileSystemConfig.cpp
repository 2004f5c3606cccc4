#include "ConfigManager/FileSystemConfig.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <cstdint>
#include <utility>

namespace {

// The key space of the legacy configuration records.
constexpr std::uint8_t ConfigKeySpace = 1;

} // namespace

FileSystemConfig::FileSystemConfig(ActorRef metaStore, const boost::uuids::uuid& filespaceId,
                                   KeyStackVersion keyStackVersion)
    : m_metaStore(std::move(metaStore))
    , m_filespaceId(filespaceId)
    , m_keyStackVersion(keyStackVersion)
{}

Tuple FileSystemConfig::MakeConfigKey(const boost::uuids::uuid& filespaceId,
                                      const std::string& name)
{
    if (name.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException(), "Empty configuration name");
    }
    return MakeTuple(ConfigKeySpace, filespaceId, name);
}

Tuple FileSystemConfig::MakeConfigKey(const std::string& name) const
{
    return MakeConfigKey(m_filespaceId, name);
}
