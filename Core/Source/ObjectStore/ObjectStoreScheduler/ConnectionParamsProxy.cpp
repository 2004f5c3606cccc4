/*
 * Builds the store's endpoint URL and keeps the "proxy" entry of the connection parameters in step
 * with a resolved proxy. The parameters are a list of key and value pairs searched from the front,
 * so the first entry of a key decides. The new proxy is compared with the parsed current entry,
 * and the result tells the caller whether anything was changed.
 */
#include "ObjectStore/ObjectStoreScheduler/ConnectionParamsProxy.h"

#include "Common/Log/Logger.h"

#include <algorithm>

namespace ConnectionParamsProxyLocal {

// The first entry of that key.
template <typename Params>
auto FindEntry(Params& params, const std::string& key)
{
    // The parameter type is deduced, so a const list yields a const iterator and a mutable one an
    // iterator through which the entry can be overwritten or erased.
    return std::find_if(params.begin(), params.end(),
                        [&key](const auto& entry) { return entry.first == key; });
}

std::string EntryValue(const ConnectionParams& params, const std::string& key)
{
    const auto found = FindEntry(params, key);
    return found == params.end() ? std::string() : found->second;
}

} // namespace ConnectionParamsProxyLocal

std::string MakeEndpointUrl(const ConnectionParams& params)
{
    return ConnectionParamsProxyLocal::EntryValue(params, "protocol") + "://" +
           ConnectionParamsProxyLocal::EntryValue(params, "endpoint");
}

bool ApplyProxyToConnectionParams(const TcpProxyConfig& proxy, ConnectionParams& params,
                                  const Logger& logger)
{
    const auto entry = ConnectionParamsProxyLocal::FindEntry(params, "proxy");
    // Parsing happens ahead of every write to the list, so a refused value leaves the parameters
    // untouched. A missing entry is compared as a default-constructed configuration.
    const TcpProxyConfig current =
        entry == params.end() ? TcpProxyConfig() : TcpProxyConfig(entry->second, std::string());
    if (proxy.uri == current.uri && proxy.password == current.password)
    {
        return false;
    }
    if (!proxy.host.empty())
    {
        logger.Log(LogLevel::Notice, "Enabling proxy ", proxy.ToString());
        // The store reads the entry back through TcpProxyConfig, credentials included.
        const std::string value(proxy.UriText());
        if (entry != params.end() && !current.host.empty())
        {
            entry->second = value;
        }
        else
        {
            params.emplace_back("proxy", value);
        }
        return true;
    }
    if (!current.host.empty())
    {
        // The message reads from the parsed copy, not from the list entry that is about to be
        // erased.
        logger.Log(LogLevel::Notice, "Disabling proxy ", current.ToString());
        params.erase(entry);
        return true;
    }
    return false;
}
