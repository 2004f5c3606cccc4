#pragma once

// The stand-in hub's TCP road: a TcpActorTransport that listens on a local address, presents the
// hub's certificate and takes only the server name "<name>.<suffix>" in the handshake. It counts
// every accepted connection (HubCounters::CountConnection) and can cut the road: Disconnect closes
// every connection and listens again on the same port; Pause does the same and then, for the
// given time, accepts connections and reads nothing from them (they are closed when the pause is
// over).

#include "Actors/ActorSystem.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Support/Hub/HubCounters.h"
#include "Support/Peers/TestCertificates.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace HubTest {

class HubListener
{
public:
    // Starts listening on `address` ("127.0.0.1:0" for any free port) in the hub's system.
    // Throws what the transport throws when it cannot listen, and what the TLS factory throws for
    // a certificate it cannot load.
    HubListener(ActorSystem& system, const std::string& address, const CertificateFiles& hub,
                std::string serverName, std::shared_ptr<HubCounters> counters);
    ~HubListener();

    std::uint16_t Port() const { return m_endpoint.port(); }

    void Disconnect();
    void Pause(std::chrono::milliseconds duration);

private:
    struct Parking;

    std::shared_ptr<TcpActorTransport> MakeTransport(const boost::asio::ip::tcp::endpoint& at);

    ActorSystem& m_system;
    std::string m_certificate;
    std::string m_key;
    std::string m_serverName;
    std::shared_ptr<HubCounters> m_counters;
    std::shared_ptr<Parking> m_parking;
    std::mutex m_mutex;
    std::shared_ptr<TcpActorTransport> m_transport;
    boost::asio::ip::tcp::endpoint m_endpoint;
};

} // namespace HubTest
