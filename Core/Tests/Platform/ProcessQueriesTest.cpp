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
} // namespace
