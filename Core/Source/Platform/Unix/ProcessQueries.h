#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Which processes of the calling user run, and on which local TCP ports they listen; the port
// finder uses it to locate the local REST service of a client program already running.
//
// Only processes whose real and effective user are the caller's effective user are listed: a
// process of another user that carries our program's name is not ours to talk to. The queries
// read /proc; they keep no state and may be called from any thread.

// The command name of the client program, compared without regard to case.
inline constexpr std::string_view ClientProcessName = "Zelto";

struct ProcessEntry
{
    int32_t processId = 0;
    std::string commandName; // as the kernel keeps it: at most 15 bytes
};

struct FileDescriptorEntry
{
    enum class Type
    {
        Other,
        Socket
    };
    int32_t descriptor = 0;
    Type type = Type::Other;
    uint64_t socketInode = 0; // for sockets only
};

struct SocketInfo
{
    bool listening = false; // a TCP socket in the LISTEN state
    uint16_t localPort = 0; // host byte order
    uint16_t foreignPort = 0;
};

// The IPv4 TCP sockets of the network namespace of a process, by socket inode.
using IPv4TcpSocketTable = std::unordered_map<uint64_t, SocketInfo>;

// The processes of the calling user. Logs at error level and returns an empty list when the
// process table cannot be read; a process that ends while being read is left out.
std::vector<ProcessEntry> ListProcesses();

// The ids of the entries whose command name equals name ignoring case, in list order.
std::vector<int32_t> FindProcessIdsByName(const std::vector<ProcessEntry>& processes,
                                          std::string_view name);

// FindProcessIdsByName with ClientProcessName.
std::vector<int32_t> FindClientProcessIds(const std::vector<ProcessEntry>& processes);

// The open descriptors of a process; empty (with a debug log) when they cannot be read.
std::vector<FileDescriptorEntry> ListOpenFileDescriptors(int32_t processId);

// The IPv4 TCP sockets seen by a process; empty (with a debug log) when they cannot be read.
IPv4TcpSocketTable ReadIPv4TcpSockets(int32_t processId);

// The record of a socket descriptor; none for a descriptor that is not an IPv4 TCP socket of the
// table.
std::optional<SocketInfo> GetSocketInfo(const IPv4TcpSocketTable& sockets,
                                        const FileDescriptorEntry& descriptor);

// The local ports (host byte order) of the listening IPv4 TCP sockets of the calling user's
// processes named name (ignoring case), in the order of processes and descriptors; a port
// appears once per descriptor.
std::vector<uint16_t> GetListeningPortsOfProcessesNamed(std::string_view name);

// GetListeningPortsOfProcessesNamed with ClientProcessName.
std::vector<uint16_t> GetClientListeningPorts();

// The machine's IPv4 TCP socket table as the kernel lists it.
inline constexpr const char* TcpSocketTablePath = "/proc/net/tcp";

// The local ports (host byte order) of the calling user's listening IPv4 TCP sockets without a
// remote port, one per row of the table at tablePath, in the table's order: a port that two
// sockets hold appears twice. The uid column decides whose a socket is. Logs at error level and
// returns an empty list when the table cannot be read; rows that do not parse are left out.
std::vector<uint16_t> GetListeningTcpPorts(const std::string& tablePath = TcpSocketTablePath);
