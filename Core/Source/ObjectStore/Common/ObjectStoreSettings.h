#pragma once

#include "Common/Proxy/TcpProxyConfig.h"
#include "ObjectStore/Common/ConnectionParams.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"

#include <string>

// The connection settings of a store as the store uses them, read back from the ConnectionParams
// of its Reconfigure. The secret key's characters are wiped when the record goes.
struct ObjectStoreSettings
{
    std::string provider;
    std::string region;
    // Empty means the service's standard endpoint.
    std::string endpoint;
    std::string accessKeyId;
    std::string secretKey;
    // No proxy unless the parameters name one.
    TcpProxyConfig proxy;
    // True unless the protocol is "http".
    bool useHttps = true;
    // Whether the store gives a location constraint when it creates a bucket.
    bool locationConstraint = false;
    // Whether buckets are addressed as virtual hosts.
    bool virtualAddressing = false;

    ObjectStoreSettings() = default;
    // One connection as the store builders describe it; `useHttps` unless `protocol` is exactly
    // "http".
    ObjectStoreSettings(const ObjectStoreCredentials& credentials, std::string provider,
                        const std::string& protocol, std::string region, std::string endpoint,
                        TcpProxyConfig proxy, bool locationConstraint, bool virtualAddressing);
    ObjectStoreSettings(const ObjectStoreSettings&) = default;
    ObjectStoreSettings(ObjectStoreSettings&&) noexcept = default;
    ObjectStoreSettings& operator=(const ObjectStoreSettings&) = default;
    ObjectStoreSettings& operator=(ObjectStoreSettings&&) noexcept = default;
    ~ObjectStoreSettings();

    // The defaults with the pairs applied in their order, a later pair overwriting an earlier one;
    // keys compare exactly. "serverAccessKeyId" and "serverSecretKey" set the same fields as
    // "accessKeyId" and "secretKey"; "protocol" clears `useHttps` only for exactly "http"; the
    // presence of "locationConstraint" or "virtualAddressing" sets that flag whatever its value;
    // other keys are ignored. A "proxy" value that TcpProxyConfig refuses throws as it does.
    static ObjectStoreSettings Parse(const ConnectionParams& params);

    friend bool operator==(const ObjectStoreSettings&, const ObjectStoreSettings&) = default;
};

// The name the store builders use for the same record.
using ObjectStoreProviderConfig = ObjectStoreSettings;
