#include "ObjectStore/RemoteCache/RemoteCacheConfiguration.h"

#include <string_view>
#include <utility>

RemoteCacheConfiguration::RemoteCacheConfiguration(std::string location)
    : endpoint(std::move(location))
    , useHttps(std::string_view(endpoint).starts_with("https://"))
{}

std::optional<RemoteCacheConfiguration>
RemoteCacheConfiguration::FromLocation(const std::string& location)
{
    if (location.empty())
    {
        return std::nullopt;
    }
    return RemoteCacheConfiguration(location);
}
