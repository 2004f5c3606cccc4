#include "Platform/Unix/ProcessQueries.h"

#include "Common/Log/Logger.h"
#include "Common/Unicode/CaseFolding.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <sstream>

namespace {
constexpr unsigned TcpStateListen = 0x0A;

struct DirectoryCloser
{
    void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryPointer = std::unique_ptr<DIR, DirectoryCloser>;

class FileDescriptor
{
public:
    explicit FileDescriptor(int descriptor)
        : descriptor(descriptor)
    {}
    ~FileDescriptor()
    {
        if (descriptor >= 0)
        {
            close(descriptor);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return descriptor; }

private:
    int descriptor;
};

template <typename Number>
std::optional<Number> ParseNumber(std::string_view text, int base = 10)
{
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
    {
        return std::nullopt;
    }
    return value;
}

// Reads a small file below directoryDescriptor whole; false when it cannot be read.
bool ReadSmallFile(int directoryDescriptor, const char* name, std::string& content)
{
    const FileDescriptor file(openat(directoryDescriptor, name, O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
    {
        return false;
    }
    content.clear();
    char buffer[4096];
    for (;;)
    {
        const ssize_t count = read(file.Get(), buffer, sizeof(buffer));
        if (count < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            return false;
        }
        if (count == 0)
        {
            return true;
        }
        content.append(buffer, static_cast<size_t>(count));
    }
}

// Whether the status text names the given user as the real and the effective user.
bool IsOwnedBy(const std::string& status, uid_t user)
{
    const size_t line = status.find("\nUid:");
    if (line == std::string::npos)
    {
        return false;
    }
    std::istringstream fields(status.substr(line + 5, status.find('\n', line + 1) - line - 5));
    uint64_t real = 0;
    uint64_t effective = 0;
    return static_cast<bool>(fields >> real >> effective) && real == user && effective == user;
}

// Parses "0100007F:1F90" into the port 0x1F90.
std::optional<uint16_t> ParsePort(std::string_view address)
{
    const size_t colon = address.rfind(':');
    if (colon == std::string_view::npos)
    {
        return std::nullopt;
    }
    return ParseNumber<uint16_t>(address.substr(colon + 1), 16);
}

// One row of a /proc/net/tcp table.
struct TcpRow
{
    uint16_t localPort = 0;
    uint16_t foreignPort = 0;
    unsigned state = 0;
    uint64_t uid = 0;
    uint64_t inode = 0;
};

// Calls onRow for each well-formed row of the table text, in order; the title line and rows
// that do not parse are skipped.
template <typename OnRow>
void ForEachTcpRow(const std::string& content, OnRow&& onRow)
{
    std::istringstream lines(content);
    std::string line;
    std::getline(lines, line); // the column titles
    while (std::getline(lines, line))
    {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode))
        {
            continue;
        }
        const auto localPort = ParsePort(local);
        const auto foreignPort = ParsePort(remote);
        const auto stateValue = ParseNumber<unsigned>(state, 16);
        const auto uidValue = ParseNumber<uint64_t>(uid);
        const auto inodeValue = ParseNumber<uint64_t>(inode);
        if (!localPort || !foreignPort || !stateValue || !uidValue || !inodeValue)
        {
            continue;
        }
        onRow(TcpRow{*localPort, *foreignPort, *stateValue, *uidValue, *inodeValue});
    }
}
} // namespace

std::vector<ProcessEntry> ListProcesses()
{
    const DirectoryPointer proc(opendir("/proc"));
    if (!proc)
    {
        const auto& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "opendir failed to list ", "/proc", " err:", errno);
        }
        return {};
    }
    const uid_t self = geteuid();
    std::vector<ProcessEntry> processes;
    std::string status;
    std::string commandName;
    while (const dirent* entry = readdir(proc.get()))
    {
        const auto processId = ParseNumber<int32_t>(entry->d_name);
        if (!processId)
        {
            continue;
        }
        // Both files are read through the one directory, so they describe the same process even
        // when its id is reused meanwhile.
        const FileDescriptor directory(
            openat(dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (directory.Get() < 0 || !ReadSmallFile(directory.Get(), "status", status) ||
            !IsOwnedBy(status, self) || !ReadSmallFile(directory.Get(), "comm", commandName))
        {
            continue;
        }
        if (!commandName.empty() && commandName.back() == '\n')
        {
            commandName.pop_back();
        }
        processes.push_back(ProcessEntry{*processId, commandName});
    }
    return processes;
}

std::vector<int32_t> FindProcessIdsByName(const std::vector<ProcessEntry>& processes,
                                          std::string_view name)
{
    std::vector<int32_t> processIds;
    for (const auto& process : processes)
    {
        if (CompareIgnoreCaseUtf8(process.commandName, name) == 0)
        {
            processIds.push_back(process.processId);
        }
    }
    return processIds;
}

std::vector<int32_t> FindClientProcessIds(const std::vector<ProcessEntry>& processes)
{
    return FindProcessIdsByName(processes, ClientProcessName);
}

std::vector<FileDescriptorEntry> ListOpenFileDescriptors(int32_t processId)
{
    const std::string path = "/proc/" + std::to_string(processId) + "/fd";
    const DirectoryPointer directory(opendir(path.c_str()));
    if (!directory)
    {
        const auto& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "opendir failed to list the descriptors for pid: ", processId,
                    " err: ", errno);
        }
        return {};
    }
    std::vector<FileDescriptorEntry> descriptors;
    constexpr std::string_view socketPrefix = "socket:[";
    while (const dirent* entry = readdir(directory.get()))
    {
        const auto descriptor = ParseNumber<int32_t>(entry->d_name);
        if (!descriptor)
        {
            continue;
        }
        FileDescriptorEntry descriptorEntry{*descriptor, FileDescriptorEntry::Type::Other, 0};
        char target[64];
        const ssize_t length =
            readlinkat(dirfd(directory.get()), entry->d_name, target, sizeof(target));
        if (length > 0 && static_cast<size_t>(length) < sizeof(target))
        {
            const std::string_view link(target, static_cast<size_t>(length));
            if (link.starts_with(socketPrefix) && link.ends_with(']'))
            {
                const auto inode = ParseNumber<uint64_t>(
                    link.substr(socketPrefix.size(), link.size() - socketPrefix.size() - 1));
                if (inode)
                {
                    descriptorEntry.type = FileDescriptorEntry::Type::Socket;
                    descriptorEntry.socketInode = *inode;
                }
            }
        }
        descriptors.push_back(descriptorEntry);
    }
    return descriptors;
}

IPv4TcpSocketTable ReadIPv4TcpSockets(int32_t processId)
{
    const std::string path = "/proc/" + std::to_string(processId) + "/net";
    const FileDescriptor directory(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string content;
    if (directory.Get() < 0 || !ReadSmallFile(directory.Get(), "tcp", content))
    {
        const auto& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Debug))
        {
            log.Log(LogLevel::Debug, "Failed to read the TCP sockets for pid: ", processId,
                    " err: ", errno);
        }
        return {};
    }
    IPv4TcpSocketTable sockets;
    ForEachTcpRow(content, [&](const TcpRow& row) {
        if (row.inode != 0)
        {
            sockets[row.inode] =
                SocketInfo{row.state == TcpStateListen, row.localPort, row.foreignPort};
        }
    });
    return sockets;
}

std::optional<SocketInfo> GetSocketInfo(const IPv4TcpSocketTable& sockets,
                                        const FileDescriptorEntry& descriptor)
{
    if (descriptor.type != FileDescriptorEntry::Type::Socket)
    {
        return std::nullopt;
    }
    const auto found = sockets.find(descriptor.socketInode);
    if (found == sockets.end())
    {
        return std::nullopt;
    }
    return found->second;
}

std::vector<uint16_t> GetListeningPortsOfProcessesNamed(std::string_view name)
{
    std::vector<uint16_t> ports;
    for (const int32_t processId : FindProcessIdsByName(ListProcesses(), name))
    {
        const auto descriptors = ListOpenFileDescriptors(processId);
        IPv4TcpSocketTable sockets;
        bool socketsRead = false;
        for (const auto& descriptor : descriptors)
        {
            if (descriptor.type != FileDescriptorEntry::Type::Socket)
            {
                continue;
            }
            if (!socketsRead)
            {
                sockets = ReadIPv4TcpSockets(processId);
                socketsRead = true;
            }
            const auto socket = GetSocketInfo(sockets, descriptor);
            if (socket && socket->listening && socket->foreignPort == 0 && socket->localPort != 0)
            {
                ports.push_back(socket->localPort);
            }
        }
    }
    return ports;
}

std::vector<uint16_t> GetClientListeningPorts()
{
    return GetListeningPortsOfProcessesNamed(ClientProcessName);
}

std::vector<uint16_t> GetListeningTcpPorts(const std::string& tablePath)
{
    std::string content;
    if (!ReadSmallFile(AT_FDCWD, tablePath.c_str(), content))
    {
        const auto& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Failed to read the TCP socket table ", tablePath,
                    " err: ", errno);
        }
        return {};
    }
    const uid_t self = geteuid();
    std::vector<uint16_t> ports;
    ForEachTcpRow(content, [&](const TcpRow& row) {
        if (row.state == TcpStateListen && row.foreignPort == 0 && row.localPort != 0 &&
            row.uid == self)
        {
            ports.push_back(row.localPort);
        }
    });
    return ports;
}
