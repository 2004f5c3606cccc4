#include "Support/Peers/PortOwner.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace PortOwnerLocal {

namespace fs = std::filesystem;

constexpr const char* listenState = "0A";

// The kernel prints an address as the words of its memory, each as a host-order number.
in6_addr ParseAddress6(const std::string& hex)
{
    in6_addr address{};
    for (int word = 0; word < 4; ++word)
    {
        address.s6_addr32[word] =
            static_cast<std::uint32_t>(std::strtoul(hex.substr(word * 8, 8).c_str(), nullptr, 16));
    }
    return address;
}

bool ReachedFromLoopback4(std::uint32_t address)
{
    return address == htonl(INADDR_LOOPBACK) || address == htonl(INADDR_ANY);
}

bool ReachedFromLoopback6(const in6_addr& address)
{
    if (IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_UNSPECIFIED(&address))
    {
        return true;
    }
    return IN6_IS_ADDR_V4MAPPED(&address) && ReachedFromLoopback4(address.s6_addr32[3]);
}

// The inodes of the LISTEN sockets of the table on the port that connections to a loopback
// address reach.
void AddListeners(const char* table, bool ipv6, std::uint16_t port, std::set<ino_t>& inodes)
{
    std::ifstream file(table);
    std::string line;
    std::getline(file, line); // the column names
    while (std::getline(file, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        unsigned long long inode = 0;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode) ||
            state != listenState)
        {
            continue;
        }
        const auto colon = local.find(':');
        if (colon == std::string::npos ||
            std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port)
        {
            continue;
        }
        const std::string address = local.substr(0, colon);
        const bool reached =
            ipv6 ? address.size() == 32 && ReachedFromLoopback6(ParseAddress6(address))
                 : ReachedFromLoopback4(
                       static_cast<std::uint32_t>(std::strtoul(address.c_str(), nullptr, 16)));
        if (reached)
        {
            inodes.insert(static_cast<ino_t>(inode));
        }
    }
}

// The process's process group and state from /proc/<pid>/stat; false once it has gone.
bool ReadGroupAndState(const fs::path& process, pid_t& group, char& state)
{
    std::ifstream file(process / "stat");
    std::string text;
    if (!std::getline(file, text))
    {
        return false;
    }
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    const auto end = text.rfind(')');
    if (end == std::string::npos)
    {
        return false;
    }
    std::istringstream fields(text.substr(end + 1));
    long parent = 0;
    long processGroup = 0;
    if (!(fields >> state >> parent >> processGroup))
    {
        return false;
    }
    group = static_cast<pid_t>(processGroup);
    return true;
}

template <typename Visit>
void ForEachMember(pid_t group, Visit visit)
{
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error))
    {
        const std::string name = entry->path().filename().string();
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); }))
        {
            continue;
        }
        pid_t memberGroup = 0;
        char state = 0;
        if (ReadGroupAndState(entry->path(), memberGroup, state) && memberGroup == group &&
            state != 'Z')
        {
            visit(static_cast<pid_t>(std::stol(name)), entry->path());
        }
    }
}

// Adds the inodes of the process's sockets; false when its descriptors cannot be read (though
// it still runs).
bool AddSockets(const fs::path& process, std::set<ino_t>& inodes)
{
    std::error_code error;
    fs::directory_iterator entry(process / "fd", error);
    if (error)
    {
        return error != std::errc::permission_denied;
    }
    for (fs::directory_iterator end; !error && entry != end; entry.increment(error))
    {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry->path(), linkError).string();
        if (!linkError && target.starts_with("socket:["))
        {
            inodes.insert(static_cast<ino_t>(std::strtoull(target.c_str() + 8, nullptr, 10)));
        }
    }
    return true;
}

} // namespace PortOwnerLocal

PortOwner OwnerOfLoopbackListener(std::uint16_t port, pid_t group)
{
    std::set<ino_t> listeners;
    PortOwnerLocal::AddListeners("/proc/net/tcp", false, port, listeners);
    PortOwnerLocal::AddListeners("/proc/net/tcp6", true, port, listeners);
    if (listeners.empty())
    {
        return PortOwner::None;
    }
    std::set<ino_t> sockets;
    bool unreadable = false;
    PortOwnerLocal::ForEachMember(group, [&](pid_t, const std::filesystem::path& process) {
        unreadable = !PortOwnerLocal::AddSockets(process, sockets) || unreadable;
    });
    if (unreadable)
    {
        return PortOwner::Group;
    }
    const bool allOwn = std::all_of(listeners.begin(), listeners.end(),
                                    [&](ino_t inode) { return sockets.count(inode) != 0; });
    return allOwn ? PortOwner::Group : PortOwner::Other;
}

std::vector<pid_t> LiveMembersOf(pid_t group)
{
    std::vector<pid_t> members;
    PortOwnerLocal::ForEachMember(
        group, [&](pid_t pid, const std::filesystem::path&) { members.push_back(pid); });
    return members;
}
