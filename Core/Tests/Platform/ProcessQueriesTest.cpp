#include "Platform/Unix/ProcessQueries.h"

#include "Common/LogCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace {
// A socket of the test process, closed at the end of the test.
class Socket
{
public:
    explicit Socket(int family)
        : descriptor(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {}
    ~Socket()
    {
        if (descriptor >= 0)
        {
            close(descriptor);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Binds to the loopback address on a port the system chooses and returns that port.
    uint16_t BindLoopback()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        return LocalPort();
    }

    uint16_t LocalPort() const
    {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        EXPECT_EQ(getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length), 0);
        return ntohs(address.sin_port);
    }

    int Get() const { return descriptor; }

private:
    int descriptor;
};

std::string OwnCommandName()
{
    std::ifstream file("/proc/self/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

bool Contains(const std::vector<uint16_t>& ports, uint16_t port)
{
    return std::find(ports.begin(), ports.end(), port) != ports.end();
}

// Names the process (its main thread) for the duration of a test.
class ScopedProcessName
{
public:
    explicit ScopedProcessName(const char* name)
        : previous(OwnCommandName())
    {
        EXPECT_EQ(prctl(PR_SET_NAME, name), 0);
    }
    ~ScopedProcessName() { prctl(PR_SET_NAME, previous.c_str()); }

private:
    std::string previous;
};

TEST(ProcessQueriesTest, ListsOwnProcessWithItsCommandName)
{
    const auto processes = ListProcesses();
    const auto self =
        std::find_if(processes.begin(), processes.end(),
                     [](const ProcessEntry& entry) { return entry.processId == getpid(); });
    ASSERT_NE(self, processes.end());
    EXPECT_EQ(self->commandName, OwnCommandName());
}

TEST(ProcessQueriesTest, FindsProcessIdsByNameIgnoringCase)
{
    const std::vector<ProcessEntry> processes = {{10, "zelto"}, {11, "Zelto2"}, {12, "ZELTO"},
                                                 {13, "other"}, {14, "Zelt"},   {15, "Zelto"}};
    EXPECT_EQ(FindClientProcessIds(processes), (std::vector<int32_t>{10, 12, 15}));
    EXPECT_EQ(FindProcessIdsByName(processes, "OTHER"), (std::vector<int32_t>{13}));
    EXPECT_TRUE(FindClientProcessIds({}).empty());
}

TEST(ProcessQueriesTest, ReportsOnlyListeningIPv4TcpPorts)
{
    Socket listening(AF_INET);
    const uint16_t listeningPort = listening.BindLoopback();
    ASSERT_EQ(listen(listening.Get(), 4), 0);

    // Neither a connected socket nor a bound one that does not listen counts.
    Socket client(AF_INET);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(listeningPort);
    ASSERT_EQ(connect(client.Get(), reinterpret_cast<sockaddr*>(&target), sizeof(target)), 0);
    Socket boundOnly(AF_INET);
    const uint16_t boundPort = boundOnly.BindLoopback();

    // An IPv6 listener is not an IPv4 one.
    Socket listening6(AF_INET6);
    sockaddr_in6 address6{};
    address6.sin6_family = AF_INET6;
    address6.sin6_addr = in6addr_loopback;
    const bool haveIPv6 =
        listening6.Get() >= 0 &&
        bind(listening6.Get(), reinterpret_cast<sockaddr*>(&address6), sizeof(address6)) == 0 &&
        listen(listening6.Get(), 4) == 0;
    sockaddr_in6 bound6{};
    socklen_t length6 = sizeof(bound6);
    getsockname(listening6.Get(), reinterpret_cast<sockaddr*>(&bound6), &length6);

    const auto ports = GetListeningPortsOfProcessesNamed(OwnCommandName());
    EXPECT_TRUE(Contains(ports, listeningPort));
    EXPECT_FALSE(Contains(ports, client.LocalPort()));
    EXPECT_FALSE(Contains(ports, boundPort));
    if (haveIPv6)
    {
        EXPECT_FALSE(Contains(ports, ntohs(bound6.sin6_port)));
    }
    EXPECT_FALSE(Contains(GetListeningPortsOfProcessesNamed("no such process"), listeningPort));
}

TEST(ProcessQueriesTest, ClientPortsComeFromProcessesNamedZeltoInAnyCase)
{
    Socket listening(AF_INET);
    const uint16_t port = listening.BindLoopback();
    ASSERT_EQ(listen(listening.Get(), 4), 0);
    EXPECT_FALSE(Contains(GetClientListeningPorts(), port));

    const ScopedProcessName name("zELTO");
    EXPECT_TRUE(Contains(GetClientListeningPorts(), port));
}

// A process of another user that carries the client's name is not reported, while our own is.
TEST(ProcessQueriesTest, IgnoresProcessesOfOtherUsers)
{
    if (geteuid() != 0)
    {
        GTEST_SKIP() << "starting a process of another user needs root";
    }
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(pipeEnds[0]);
        constexpr uid_t nobody = 65534;
        if (setgid(nobody) != 0 || setuid(nobody) != 0 || prctl(PR_SET_NAME, "Zelto") != 0)
        {
            _exit(1);
        }
        Socket foreign(AF_INET);
        const uint16_t foreignPort = foreign.BindLoopback();
        if (listen(foreign.Get(), 4) != 0 ||
            write(pipeEnds[1], &foreignPort, sizeof(foreignPort)) != sizeof(foreignPort))
        {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(pipeEnds[1]);
    uint16_t foreignPort = 0;
    const bool received =
        read(pipeEnds[0], &foreignPort, sizeof(foreignPort)) == sizeof(foreignPort);
    close(pipeEnds[0]);

    Socket listening(AF_INET);
    const uint16_t ownPort = listening.BindLoopback();
    EXPECT_EQ(listen(listening.Get(), 4), 0);
    std::vector<uint16_t> ports;
    {
        const ScopedProcessName name("Zelto");
        ports = GetClientListeningPorts();
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    ASSERT_TRUE(received) << "the child of another user did not start listening";
    EXPECT_TRUE(Contains(ports, ownPort));
    EXPECT_FALSE(Contains(ports, foreignPort));
}

TEST(ProcessQueriesTest, QueriesOfAMissingProcessAreEmpty)
{
    // Process ids are below 2^22 on Linux.
    constexpr int32_t missing = 0x7ffffff0;
    LogCapture capture;
    EXPECT_TRUE(ListOpenFileDescriptors(missing).empty());
    EXPECT_TRUE(capture.Contains(LogLevel::Debug, "for pid: 2147483632 err: 2"));
    EXPECT_TRUE(ReadIPv4TcpSockets(missing).empty());
    EXPECT_FALSE(GetSocketInfo({}, FileDescriptorEntry{3, FileDescriptorEntry::Type::Other, 0}));
}
// A /proc/net/tcp table in a private file, with the kernel's title line.
class TcpTableFile
{
public:
    explicit TcpTableFile(const std::string& rows)
        : path(std::filesystem::temp_directory_path() /
               ("tcp-table-" + std::to_string(getpid()) + "-" + std::to_string(++counter)))
    {
        std::ofstream file(path);
        file << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt"
                "   uid  timeout inode\n"
             << rows;
    }
    ~TcpTableFile() { std::filesystem::remove(path); }

    std::filesystem::path path;

private:
    static inline int counter = 0;
};

// One row: local port, remote port, state, uid, inode.
std::string TcpRow(int slot, const char* localPort, const char* remote, const char* state,
                   uid_t uid, int inode = 1000)
{
    return "   " + std::to_string(slot) + ": 0100007F:" + localPort + " " + remote + " " + state +
           " 00000000:00000000 00:00000000 00000000  " + std::to_string(uid) + "        0 " +
           std::to_string(inode + slot) + " 1 0000000000000000 100 0 0 10 0\n";
}

TEST(ProcessQueriesTest, ListeningTcpPortsComeFromTheTableRowsOfTheCallingUser)
{
    const uid_t self = geteuid();
    const uid_t other = self + 1;
    const TcpTableFile table(
        TcpRow(0, "1E61", "00000000:0000", "0A", self) +       // 7777, listening: kept
        TcpRow(1, "1F90", "00000000:0000", "0A", other) +      // another user's: left out
        TcpRow(2, "1F91", "0100007F:9C40", "01", self) +       // established: left out
        TcpRow(3, "1F92", "0100007F:9C40", "0A", self) +       // a remote port: left out
        TcpRow(4, "1F93", "00000000:0000", "06", self) +       // time-wait: left out
        TcpRow(5, "0000", "00000000:0000", "0A", self) +       // no local port: left out
        "   6: garbage\n" +                                    // does not parse: left out
        TcpRow(7, "4B4E", "00000000:0000", "0A", self) +       // 19278: kept
        TcpRow(8, "1E61", "00000000:0000", "0A", self, 2000) + // 7777 again: kept again
        TcpRow(9, "ZZZZ", "00000000:0000", "0A", self) +       // a bad port: left out
        TcpRow(10, "1E62", "00000000:0000", "0A", self) +      // 7778: kept, in file order
        "  11: 0100007F:1E63 00000000:0000 0A 00000000:00000000 00:00000000 00000000  x 0 5\n");
    EXPECT_EQ(GetListeningTcpPorts(table.path.string()),
              (std::vector<uint16_t>{7777, 19278, 7777, 7778}));
    EXPECT_TRUE(GetListeningTcpPorts(TcpTableFile("").path.string()).empty());
}

TEST(ProcessQueriesTest, AnUnreadableTcpTableGivesNoPortsAndAnErrorLine)
{
    LogCapture capture;
    EXPECT_TRUE(GetListeningTcpPorts("/nonexistent/tcp").empty());
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "/nonexistent/tcp"));
}

TEST(ProcessQueriesTest, TheMachinesTcpTableListsOwnListeningSocketOnly)
{
    Socket listening(AF_INET);
    const uint16_t listeningPort = listening.BindLoopback();
    ASSERT_EQ(listen(listening.Get(), 4), 0);
    Socket boundOnly(AF_INET);
    const uint16_t boundPort = boundOnly.BindLoopback();

    const auto ports = GetListeningTcpPorts();
    EXPECT_EQ(std::count(ports.begin(), ports.end(), listeningPort), 1);
    EXPECT_FALSE(Contains(ports, boundPort));
}

} // namespace
