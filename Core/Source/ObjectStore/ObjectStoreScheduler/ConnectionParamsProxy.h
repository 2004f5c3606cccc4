#pragma once

#include "Common/Proxy/TcpProxyConfig.h"
#include "ObjectStore/Common/ConnectionParams.h"

#include <string>

class Logger;

// The store's endpoint as a URL for the proxy resolver: the "protocol" value, "://" and the
// "endpoint" value of the parameters, a missing entry counting as empty text.
std::string MakeEndpointUrl(const ConnectionParams& params);

// Makes the parameters' "proxy" entry (the first of that key) name `proxy`, or removes it when
// `proxy` is a direct connection; returns whether the parameters changed. A proxy whose URI
// equals the current one (all parts compared) changes nothing. Logs "Enabling proxy " or
// "Disabling proxy " with the proxy's text for logs at notice level through `logger`. Throws
// what TcpProxyConfig throws for a "proxy" value it refuses, and then changes nothing.
bool ApplyProxyToConnectionParams(const TcpProxyConfig& proxy, ConnectionParams& params,
                                  const Logger& logger);
