#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TcpTransport;

// What server discovery asks of the TCP actor transport: the name resolution of a hub endpoint
// and the registration of the discovered node as a host. Thread-safe.
class ServerInfoDiscovererTransport
{
public:
    using ResolveCompletion = std::function<void(const boost::system::error_code&,
                                                 std::vector<boost::asio::ip::tcp::endpoint>)>;

    virtual ~ServerInfoDiscovererTransport() = default;

    // Starts resolving "host[:port]" (the default port when it names none) and returns at once;
    // the completion runs later on another thread, never inside the call. Throws for a text that
    // is not a host and port ("Malformed endpoint address." for more than one ':').
    virtual void ResolveAsync(const std::string& text, std::uint16_t defaultPort,
                              ResolveCompletion completion) = 0;
    // Creates or updates the host of that name with the endpoints ("address:port" texts), each
    // kept with the FQDN; later "actor.tcp://<name>/..." references connect through them.
    virtual void RegisterRemoteHost(const std::string& name,
                                    const std::vector<std::string>& endpoints,
                                    const std::string& fqdn) = 0;
};

// The transport's own: over a TcpTransport, which must outlive it.
class TcpServerInfoDiscovererTransport : public ServerInfoDiscovererTransport
{
public:
    explicit TcpServerInfoDiscovererTransport(TcpTransport* transport);

    void ResolveAsync(const std::string& text, std::uint16_t defaultPort,
                      ResolveCompletion completion) override;
    void RegisterRemoteHost(const std::string& name, const std::vector<std::string>& endpoints,
                            const std::string& fqdn) override;

private:
    TcpTransport* const transport;
};
