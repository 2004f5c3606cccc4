/*
 * Passes discovery's two requests straight on to the TcpTransport it was given, keeping no state
 * of its own, so that discovery depends only on the small interface.
 */
#include "Zelto/Common/ServerInfoDiscovererTransport.h"

#include "Actors/TcpTransport/TcpTransport.h"

#include <utility>

TcpServerInfoDiscovererTransport::TcpServerInfoDiscovererTransport(TcpTransport* transport)
    : transport(transport)
{}

void TcpServerInfoDiscovererTransport::ResolveAsync(const std::string& text,
                                                    std::uint16_t defaultPort,
                                                    ResolveCompletion completion)
{
    // Nothing is caught here: an exception for a malformed text goes through to the caller, and
    // the completion is handed over.
    transport->ResolveAsync(text, defaultPort, std::move(completion));
}

void TcpServerInfoDiscovererTransport::RegisterRemoteHost(const std::string& name,
                                                          const std::vector<std::string>& endpoints,
                                                          const std::string& fqdn)
{
    transport->RegisterHost(name, endpoints, fqdn);
}
