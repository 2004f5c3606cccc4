#pragma once

// The stand-in hub's TCP road: a TcpActorTransport that listens on a local address, presents the
// hub's certificate and takes only the server name "<name>.<suffix>" in the handshake. It counts
// every accepted connection (HubCounters::CountConnection) and can cut the road: Disconnect closes
// every connection and listens again on the same port; Pause does the same and then, for the
// given time, accepts connections and reads nothing from them (they are closed when the pause is
// over); CloseAfter closes the first connection that reads that many more frames, right after it
// has handed the last of them on, so that what its peer is writing then is cut off. Bodies are
// compressed as the daemon's transport compresses them (LZ4, when that makes them smaller).

#include "Actors/ActorSystem.h"
#include "Actors/TcpTransport/TcpActorTransport.h"
#include "Common/Utils/TcpEndpointDeclaration.h"
#include "Support/Hub/HubCounters.h"
#include "Support/Peers/TestCertificates.h"

// The endpoint alone: the units that start a listener need not parse Asio's sockets.
#include <boost/asio/ip/basic_endpoint.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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
    void CloseAfter(std::uint64_t frames);

    // The shared state of Pause and CloseAfter (HubListener.cpp).
    struct Parking;
    struct Closing;

private:
    std::shared_ptr<TcpActorTransport> MakeTransport(const TcpEndpoint& at);

    ActorSystem& m_system;
    std::string m_certificate;
    std::string m_key;
    std::string m_serverName;
    std::shared_ptr<HubCounters> m_counters;
    std::shared_ptr<Parking> m_parking;
    std::shared_ptr<Closing> m_closing;
    std::mutex m_mutex;
    std::shared_ptr<TcpActorTransport> m_transport;
    TcpEndpoint m_endpoint;
    // Closes the connections held during a pause when it ends.
    std::jthread m_pauseEnd;
};

} // namespace HubTest
