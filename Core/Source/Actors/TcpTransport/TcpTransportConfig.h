#pragma once

#include <cstddef>
#include <cstdint>

// The time limits of connections; shared, read-only.
struct TcpTransportConfig
{
    // The whole outgoing set-up (TCP connect, proxy tunnel, TLS handshake) must end within it.
    std::int64_t connectTimeoutMs = 10000;
    // A connection on which no frame header arrives for this long is disconnected.
    std::int64_t inactivityTimeoutMs = 1800000;
    // An accepted connection that has not delivered a whole frame this long after it was
    // accepted is disconnected: a peer that never gets that far must not hold it for the
    // inactivity time.
    std::int64_t firstFrameTimeoutMs = 60000;
    // The accepted connections without a delivered frame that a listener holds at most; a
    // connection accepted beyond them is closed at once.
    std::size_t maxConnectionsWithoutFrame = 128;
    bool flag = false;
    // The hosts' time between two passes of connect attempts while they reconnect (they give up
    // after 30 passes); connections do not read it.
    std::int64_t reconnectIntervalMs = 1000;
};
