/*
 * Builds the settings record either from a builder's separate values or from a list of key and
 * value pairs, and clears the secret key when a record ends. Both ways apply the same protocol
 * rule, so a connection described either way gets the same scheme. Copies of a record each own a
 * secret and each wipe it in their own destructor.
 */
#include "ObjectStore/Common/ObjectStoreSettings.h"

#include "Common/Utils/WipeMemory.h"

ObjectStoreSettings::ObjectStoreSettings(const ObjectStoreCredentials& credentials,
                                         std::string provider, const std::string& protocol,
                                         std::string region, std::string endpoint,
                                         TcpProxyConfig proxy, bool locationConstraint,
                                         bool virtualAddressing)
    : provider(std::move(provider))
    , region(std::move(region))
    , endpoint(std::move(endpoint))
    , accessKeyId(credentials.accessKeyId)
    , secretKey(credentials.secretKey)
    , proxy(std::move(proxy))
    , useHttps(protocol != "http")
    , locationConstraint(locationConstraint)
    , virtualAddressing(virtualAddressing)
{}

ObjectStoreSettings::~ObjectStoreSettings()
{
    // The destructor body runs before the members are destroyed, so the string still owns its
    // characters here.
    WipeMemory(secretKey);
}

ObjectStoreSettings ObjectStoreSettings::Parse(const ConnectionParams& params)
{
    // An empty list returns these defaults: HTTPS on, both flags off.
    ObjectStoreSettings settings;
    for (const auto& [key, value] : params)
    {
        if (key == "provider")
        {
            settings.provider = value;
        }
        else if (key == "region")
        {
            settings.region = value;
        }
        else if (key == "endpoint")
        {
            settings.endpoint = value;
        }
        else if (key == "accessKeyId" || key == "serverAccessKeyId")
        {
            settings.accessKeyId = value;
        }
        else if (key == "secretKey" || key == "serverSecretKey")
        {
            // Both names may come; the second replaces the first.
            ReplaceSecret(settings.secretKey, value);
        }
        else if (key == "protocol")
        {
            // Assigned both ways, not just cleared: "http" followed by "https" ends with HTTPS on,
            // and "HTTP" leaves it on too.
            settings.useHttps = value != "http";
        }
        else if (key == "proxy")
        {
            settings.proxy = TcpProxyConfig(value, std::string());
        }
        // A flag's pair is present only when the flag is set; its value carries nothing.
        else if (key == "locationConstraint")
        {
            settings.locationConstraint = true;
        }
        else if (key == "virtualAddressing")
        {
            settings.virtualAddressing = true;
        }
    }
    return settings;
}
