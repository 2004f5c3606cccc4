#include "Support/Peers/PortOwner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

// The same from the kernel's socket diagnostics, asked for the family's listeners on the port
// alone; false when they do not answer (the caller reads the table instead). Printing a table
// walks every socket of the machine, some 13 ms of system time on a loaded one, and a starting
// peer is looked at every 20 ms.
bool AddListenersByDiagnostics(int family, std::uint16_t port, std::set<ino_t>& inodes)
{
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
    {
        return false;
    }
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof(request);
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.body.sdiag_family = static_cast<std::uint8_t>(family);
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = 1u << TCP_LISTEN;
    request.body.id.idiag_sport = htons(port);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    bool answered = ::sendto(fd, &request, sizeof(request), 0,
                             reinterpret_cast<const sockaddr*>(&kernel),
                             sizeof(kernel)) == static_cast<ssize_t>(sizeof(request));
    std::set<ino_t> found;
    for (bool done = !answered; !done;)
    {
        alignas(nlmsghdr) char buffer[16384];
        const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR)
        {
            continue;
        }
        if (got <= 0)
        {
            answered = false;
            break;
        }
        const auto size = static_cast<std::size_t>(got);
        for (std::size_t at = 0; !done && at + sizeof(nlmsghdr) <= size;)
        {
            const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + at);
            if (header->nlmsg_len < sizeof(nlmsghdr) || at + header->nlmsg_len > size)
            {
                answered = false;
                done = true;
                break;
            }
            at += NLMSG_ALIGN(header->nlmsg_len);
            if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR)
            {
                answered = header->nlmsg_type == NLMSG_DONE;
                done = true;
                break;
            }
            if (header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            {
                continue;
            }
            const auto* socket = reinterpret_cast<const inet_diag_msg*>(
                reinterpret_cast<const char*>(header) + NLMSG_HDRLEN);
            if (socket->idiag_state != TCP_LISTEN || ntohs(socket->id.idiag_sport) != port)
            {
                continue;
            }
            bool reached = false;
            if (family == AF_INET)
            {
                reached = ReachedFromLoopback4(socket->id.idiag_src[0]);
            }
            else
            {
                in6_addr address{};
                std::memcpy(&address, socket->id.idiag_src, sizeof(address));
                reached = ReachedFromLoopback6(address);
            }
            if (reached)
            {
                found.insert(static_cast<ino_t>(socket->idiag_inode));
            }
        }
    }
    ::close(fd);
    if (answered)
    {
        inodes.insert(found.begin(), found.end());
    }
    return answered;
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
    if (!PortOwnerLocal::AddListenersByDiagnostics(AF_INET, port, listeners))
    {
        PortOwnerLocal::AddListeners("/proc/net/tcp", false, port, listeners);
    }
    if (!PortOwnerLocal::AddListenersByDiagnostics(AF_INET6, port, listeners))
    {
        PortOwnerLocal::AddListeners("/proc/net/tcp6", true, port, listeners);
    }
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
