#include "Support/Peers/TinyproxyPeer.h"

#include <fstream>

TinyproxyPeer::TinyproxyPeer(std::string user, std::string password)
{
    const auto configFile = m_folder.Path() / "tinyproxy.conf";
    auto arguments = [configFile, user, password](std::uint16_t port) {
        std::ofstream config(configFile);
        config << "Port " << port << "\n"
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
        // -d keeps it in the foreground, its log on the output the peer keeps.
        return std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", configFile.string()};
    };
    m_process =
        std::make_unique<PeerProcess>("tinyproxy", arguments, m_folder.Path() / "tinyproxy.log");
    m_process->Start();
}

void TinyproxyPeer::Restart()
{
    m_process->Stop();
    m_process->Start();
}
