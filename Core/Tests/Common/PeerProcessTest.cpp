#include "Support/Peers/PeerProcess.h"

#include "Support/Peers/ScratchFolder.h"
#include "Support/Peers/ScriptWorker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace PeerProcessTestLocal {
namespace {

// A server that greets each connection with "peer" and closes it; it binds as the peers do,
// past the TIME_WAIT leftovers of an earlier run.
const char* const greeter = R"(import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
while True:
    c, _ = s.accept()
    c.sendall(b"peer\n")
    c.close()
)";

std::vector<std::string> GreeterOn(std::uint16_t port)
{
    return {"/usr/bin/python3", "-c", greeter, std::to_string(port)};
}

// A socket of this process; closed with the object.
struct Socket
{
    explicit Socket(int family)
        : fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {}
    ~Socket() { ::close(fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

sockaddr_in Loopback4(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Listens on 127.0.0.1:port as another process's server would; sharing the address as node does.
void ListenOn(const Socket& socket, std::uint16_t port)
{
    const int on = 1;
    ::setsockopt(socket.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = Loopback4(port);
    ASSERT_EQ(::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    ASSERT_EQ(::listen(socket.fd, 8), 0);
}

// The first line the server on 127.0.0.1:port sends, "" when it sends none or refuses.
std::string Greeting(std::uint16_t port)
{
    Socket socket(AF_INET);
    const sockaddr_in address = Loopback4(port);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        return "";
    }
    timeval limit{30, 0};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string text;
    char c = 0;
    while (::recv(socket.fd, &c, 1, 0) == 1 && c != '\n')
    {
        text.push_back(c);
    }
    return text;
}

// Whether this process can bind [::1]:port.
bool Ipv6LoopbackFree(std::uint16_t port)
{
    Socket socket(AF_INET6);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    return ::bind(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

} // namespace
} // namespace PeerProcessTestLocal

using namespace PeerProcessTestLocal;

// Another process's server on the port the peer was given is not taken for the peer: the peer
// starts again on another port, and that server is left as it was.
TEST(PeerProcessTest, AnotherListenerOnThePortStartsThePeerOnAnotherPort)
{
    const ScratchFolder folder;
    Socket other(AF_INET);
    std::vector<std::uint16_t> offered;
    PeerProcess peer(
        "greeter",
        [&](std::uint16_t port) {
            if (offered.empty())
            {
                ListenOn(other, port);
            }
            offered.push_back(port);
            return GreeterOn(port);
        },
        folder.Path() / "greeter.log");
    peer.Start();
    ASSERT_EQ(offered.size(), 2u) << peer.LogTail();
    EXPECT_EQ(peer.Port(), offered[1]);
    EXPECT_NE(peer.Port(), offered[0]);
    EXPECT_EQ(Greeting(peer.Port()), "peer");
    EXPECT_NE(
        peer.LogTail().find("another process listening on port " + std::to_string(offered[0])),
        std::string::npos)
        << peer.LogTail();

    // The other server still holds its port, untouched.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(other.fd, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(ntohs(address.sin_port), offered[0]);
    int listening = 0;
    length = sizeof listening;
    ::getsockopt(other.fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length);
    EXPECT_EQ(listening, 1);
}

// A peer's clients know its port, so a restart keeps it: [::1] on it stays the peer's all along,
// and when another server took 127.0.0.1 on it meanwhile, the restart fails saying so.
TEST(PeerProcessTest, ARestartKeepsThePortOrFailsClearlyWhenAnotherTookIt)
{
    const ScratchFolder folder;
    PeerProcess peer("greeter", GreeterOn, folder.Path() / "greeter.log");
    peer.Start();
    const std::uint16_t port = peer.Port();
    EXPECT_EQ(Greeting(port), "peer");
    EXPECT_FALSE(Ipv6LoopbackFree(port));

    peer.Stop();
    EXPECT_EQ(Greeting(port), "");
    EXPECT_FALSE(Ipv6LoopbackFree(port));
    peer.Start();
    EXPECT_EQ(peer.Port(), port);
    EXPECT_EQ(Greeting(port), "peer");

    peer.Stop();
    Socket other(AF_INET);
    ListenOn(other, port);
    try
    {
        peer.Start();
        FAIL() << "started over another server";
    }
    catch (const PeerStartException& error)
    {
        EXPECT_NE(
            std::string(error.what())
                .find("greeter found another process listening on port " + std::to_string(port)),
            std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(peer.IsRunning());
    EXPECT_EQ(peer.Port(), port);
}

// The shared interpreters run each program as its own command line would: its arguments, its
// output, its status, and nothing left from the program before it.
TEST(ScriptWorkerTest, EachProgramRunsAsItsOwnCommandLineWould)
{
    using Runner = int (*)(const std::string&, const std::vector<std::string>&, std::string&);
    struct Row
    {
        const char* what;
        Runner run;
        std::string program;
        int status;
        std::string output;
    };
    const std::vector<Row> rows = {
        {"python: arguments and output", RunPythonProgram,
         "import sys\nleft = 1\nprint('|'.join(sys.argv))\nprint('to stderr', file=sys.stderr)\n",
         0, "-c|a b|\n\nto stderr\n"},
        {"python: fresh globals", RunPythonProgram, "print('left' in globals())\n", 0, "False\n"},
        {"python: an exception", RunPythonProgram, "raise ValueError('refused')\n", 1,
         "ValueError: refused"},
        {"python: an exit status", RunPythonProgram, "import sys\nprint('out')\nsys.exit(3)\n", 3,
         "out\n"},
        {"node: arguments and output", RunNodeProgram,
         "const left = 1; console.log(argv.join('|')); console.error('to stderr');", 0,
         "a b|\n\nto stderr\n"},
        {"node: awaited to its end", RunNodeProgram,
         "await new Promise(done => setTimeout(done, 50)); console.log('late');", 0, "late\n"},
        {"node: its own names", RunNodeProgram, "console.log(typeof left);", 0, "undefined\n"},
        {"node: a rejection", RunNodeProgram, "throw new Error('refused');", 1, "Error: refused\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        std::string output;
        EXPECT_EQ(row.run(row.program, {"a b", "\n"}, output), row.status) << output;
        if (row.status == 1)
        {
            EXPECT_NE(output.find(row.output), std::string::npos) << output;
        }
        else
        {
            EXPECT_EQ(output, row.output);
        }
    }
}

// A connection a node program leaves open is closed when the program ends, as it was when its
// process ended: the next program must not reuse a keep-alive connection to a peer that was
// restarted meanwhile.
TEST(ScriptWorkerTest, TheConnectionsANodeProgramLeavesOpenAreClosedWhenItEnds)
{
    Socket listener(AF_INET);
    const std::uint16_t port = FindFreeTcpPort();
    ListenOn(listener, port);
    std::string output;
    ASSERT_EQ(RunNodeProgram("const net = require('net');\n"
                             "await new Promise((done, fail) => net.connect(Number(argv[0]), "
                             "'127.0.0.1', done).on('error', fail));",
                             {std::to_string(port)}, output),
              0)
        << output;
    const int accepted = ::accept(listener.fd, nullptr, nullptr);
    ASSERT_GE(accepted, 0) << std::strerror(errno);
    timeval limit{10, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char c = 0;
    EXPECT_EQ(::recv(accepted, &c, 1, 0), 0) << "the connection is still open";
    ::close(accepted);
}
