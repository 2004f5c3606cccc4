#pragma once

// An HTTP proxy for the proxy tests: Debian's tinyproxy on 127.0.0.1 and a free port, allowing
// CONNECT to any port, optionally asking for Basic credentials. One per test.
//
//     TinyproxyPeer proxy("user", "secret");
//     ... a client configured with http://user:secret@127.0.0.1:<proxy.Port()> ...
//     proxy.Stop();           // clients now fail to connect

#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <cstdint>
#include <memory>
#include <string>

class TinyproxyPeer
{
public:
    // Starts the proxy; empty credentials: none asked. Throws PeerStartException when tinyproxy
    // is not installed or does not come up.
    explicit TinyproxyPeer(std::string user = {}, std::string password = {});

    void Stop() { m_process->Stop(); }
    void Restart();
    std::uint16_t Port() const { return m_process->Port(); }
    // The requests the proxy has logged so far (its log, with the requested URLs).
    std::string Log() const { return m_process->LogTail(1 << 20); }

private:
    ScratchFolder m_folder;
    std::unique_ptr<PeerProcess> m_process;
};
