#pragma once

#include <optional>
#include <string>

// Where the shared caching proxy in front of the object store is. Always passed as an optional:
// an empty optional means no remote cache, and every read goes to the object store directly.
struct RemoteCacheConfiguration
{
    // The location setting's value unchanged: an address or host name, optionally with a port and
    // a scheme. The stores parse it themselves.
    std::string endpoint;
    // True exactly when `endpoint` begins with "https://", compared byte by byte: the settings
    // normaliser lower-cases the location before it is stored, so other spellings are not HTTPS.
    bool useHttps = false;

    RemoteCacheConfiguration() = default;
    // Copies the location into `endpoint` and derives `useHttps`; nothing else is checked.
    explicit RemoteCacheConfiguration(std::string location);

    // The configuration of a location setting's value; an empty location means no remote cache,
    // never a configuration with an empty endpoint.
    static std::optional<RemoteCacheConfiguration> FromLocation(const std::string& location);

    friend bool operator==(const RemoteCacheConfiguration&,
                           const RemoteCacheConfiguration&) = default;
};
