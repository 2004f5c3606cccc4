#include "Support/Peers/TinyproxyPeer.h"

#include <fstream>

TinyproxyPeer::TinyproxyPeer(std::string user, std::string password)
    : m_port(FindFreeTcpPort())
{
    const auto configFile = m_folder.Path() / "tinyproxy.conf";
    {
        std::ofstream config(configFile);
        config << "Port " << m_port << "\n"
               << "Listen 127.0.0.1\n"
               << "Timeout 60\n"
               << "Allow 127.0.0.1\n"
               << "MaxClients 64\n"
               << "LogLevel Connect\n"
               << "DisableViaHeader Yes\n";
        if (!user.empty())
        {
            config << "BasicAuth " << user << " " << password << "\n";
        }
    }
    // -d keeps it in the foreground, its log on the output the peer keeps.
    m_process = std::make_unique<PeerProcess>(
        "tinyproxy",
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", configFile.string()}, m_port,
        m_folder.Path() / "tinyproxy.log");
    m_process->Start();
}

void TinyproxyPeer::Restart()
{
    m_process->Stop();
    m_process->Start();
}
