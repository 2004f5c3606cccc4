#include "Support/Peers/PeerProcess.h"

#include "Support/Peers/PortOwner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace PeerProcessLocal {

sockaddr_in Loopback(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

class Socket
{
public:
    Socket()
        : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {}
    ~Socket()
    {
        if (fd >= 0)
        {
            ::close(fd);
        }
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd;
};

} // namespace PeerProcessLocal

std::uint16_t FindFreeTcpPort()
{
    PeerProcessLocal::Socket socket;
    sockaddr_in address = PeerProcessLocal::Loopback(0);
    if (socket.fd < 0 ||
        ::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    {
        throw PeerStartException(std::string("No free TCP port: ") + std::strerror(errno));
    }
    socklen_t length = sizeof address;
    ::getsockname(socket.fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

bool TcpPortAnswers(std::uint16_t port, int timeoutMs)
{
    PeerProcessLocal::Socket socket;
    if (socket.fd < 0)
    {
        return false;
    }
    ::fcntl(socket.fd, F_SETFL, O_NONBLOCK);
    const sockaddr_in address = PeerProcessLocal::Loopback(port);
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    {
        return true;
    }
    if (errno != EINPROGRESS)
    {
        return false;
    }
    pollfd waiting{socket.fd, POLLOUT, 0};
    if (::poll(&waiting, 1, timeoutMs) != 1)
    {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error == 0;
}

std::filesystem::path RepositoryRoot()
{
    const char* testsRoot = std::getenv("ZT_TESTS_ROOT");
    if (testsRoot == nullptr || *testsRoot == '\0')
    {
        throw PeerStartException("ZT_TESTS_ROOT is not set: run the tests through ctest, or set "
                                 "it to the repository's Core/Tests folder");
    }
    return std::filesystem::path(testsRoot).parent_path().parent_path();
}

std::filesystem::path FindAboveThisBinary(const std::filesystem::path& relative)
{
    std::error_code error;
    const std::filesystem::path binary = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
    {
        return {};
    }
    for (std::filesystem::path folder = binary.parent_path();; folder = folder.parent_path())
    {
        std::filesystem::path found = folder / relative;
        if (std::filesystem::exists(found, error))
        {
            return found;
        }
        if (folder == folder.root_path() || folder.empty())
        {
            return {};
        }
    }
}

std::filesystem::path ThrowAwayKeysFile(const std::string& name)
{
    return FindAboveThisBinary(std::filesystem::path("TestKeys") / name);
}

std::vector<std::string> ReadKeptPairs(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        throw std::runtime_error("cannot read the kept pairs " + file.string());
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string begin = "-----BEGIN PRIVATE KEY-----";
    const std::string end = "-----END PRIVATE KEY-----";
    std::vector<std::string> pairs;
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at))
    {
        const std::size_t stop = text.find(end, at);
        if (stop == std::string::npos)
        {
            throw std::runtime_error("the kept pairs " + file.string() + " end inside a key");
        }
        pairs.push_back(text.substr(at, stop + end.size() - at) + "\n");
        at = stop;
    }
    return pairs;
}

PeerProcess::PeerProcess(std::string name, PeerArguments arguments, std::filesystem::path logFile)
    : m_name(std::move(name))
    , m_arguments(std::move(arguments))
    , m_logFile(std::move(logFile))
{}

PeerProcess::PeerProcess(std::string name, std::vector<std::string> argv,
                         std::filesystem::path logFile)
    : m_name(std::move(name))
    , m_argv(std::move(argv))
    , m_logFile(std::move(logFile))
{}

PeerProcess::~PeerProcess()
{
    Stop();
    ReleaseHolds();
}

void PeerProcess::Start(int timeoutMs)
{
    if (m_pid > 0)
    {
        return;
    }
    const bool toldPort = static_cast<bool>(m_arguments);
    // A program told its port keeps it across restarts: its clients were given it.
    const bool fixedPort = toldPort && m_port != 0;
    constexpr int attempts = 5;
    std::string reason;
    for (int attempt = 1; attempt <= attempts; ++attempt)
    {
        std::uint16_t port = 0;
        if (fixedPort)
        {
            port = m_port;
        }
        else if (toldPort)
        {
            port = FindFreeTcpPort();
            if (!Hold(port))
            {
                reason = "[::1]:" + std::to_string(port) + " is another process's";
                ReleaseHolds();
                continue;
            }
        }
        const Outcome outcome = Attempt(port, timeoutMs, reason);
        if (outcome == Outcome::Ready)
        {
            return;
        }
        if (!fixedPort)
        {
            ReleaseHolds();
        }
        if (outcome == Outcome::TimedOut || fixedPort)
        {
            break;
        }
        AppendToLog("(" + m_name + " is started again: " + reason + ")");
    }
    throw PeerStartException(m_name + " " + reason + "; its output:\n" + LogTail());
}

PeerProcess::Outcome PeerProcess::Attempt(std::uint16_t port, int timeoutMs, std::string& reason)
{
    std::error_code sizeError;
    const std::uintmax_t logStart =
        port == 0 ? std::filesystem::file_size(m_logFile, sizeError) : 0;
    std::vector<std::string> argv = m_argv;
    if (port != 0)
    {
        argv = m_arguments(port);
    }
    if (argv.empty() || ::access(argv.front().c_str(), X_OK) != 0)
    {
        throw PeerStartException(m_name + " was not found at " +
                                 (argv.empty() ? std::string("(no program)") : argv.front()) +
                                 ": run scripts/install-deps.sh");
    }
    // The program binds the address itself: the hold on it goes just before it runs.
    if (m_ipv4Hold >= 0)
    {
        ::close(m_ipv4Hold);
        m_ipv4Hold = -1;
    }
    Spawn(argv);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::uint16_t listening = port;
    for (;;)
    {
        if (listening == 0)
        {
            listening = ReadPrintedPort(sizeError ? 0 : logStart);
        }
        const PortOwner owner =
            listening == 0 ? PortOwner::None : OwnerOfLoopbackListener(listening, m_pid);
        if (owner == PortOwner::Group)
        {
            if (port == 0 && !Hold(listening))
            {
                reason = "printed port " + std::to_string(listening) +
                         ", whose [::1] is another process's";
                Terminate();
                return Outcome::Taken;
            }
            m_port = listening;
            return Outcome::Ready;
        }
        if (owner == PortOwner::Other)
        {
            reason = "found another process listening on port " + std::to_string(listening);
            Terminate();
            return Outcome::Taken;
        }
        // The leader is left unreaped here: Terminate reaps it once its group has gone.
        siginfo_t exited{};
        if (::waitid(P_PID, static_cast<id_t>(m_pid), &exited, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            exited.si_pid == m_pid)
        {
            reason = "exited before it listened on port " + std::to_string(listening);
            Terminate();
            return Outcome::Exited;
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            reason = "did not listen on port " + std::to_string(listening) + " in " +
                     std::to_string(timeoutMs) + " ms";
            Terminate();
            return Outcome::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PeerProcess::Spawn(const std::vector<std::string>& arguments)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that Stop reaches the program's children too (node's workers), and
    // so that the listener can be told to be the program's.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<std::string> strings = arguments;
    std::vector<char*> argv;
    for (auto& argument : strings)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (result != 0)
    {
        throw PeerStartException(m_name + " could not be started: " + std::strerror(result));
    }
    m_pid = pid;
}

std::uint16_t PeerProcess::ReadPrintedPort(std::uintmax_t logStart) const
{
    std::ifstream file(m_logFile, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(logStart));
    std::string line;
    if (!std::getline(file, line) || file.eof())
    {
        return 0; // no whole line yet
    }
    try
    {
        const unsigned long port = std::stoul(line);
        if (port > 0 && port <= 65535)
        {
            return static_cast<std::uint16_t>(port);
        }
    }
    catch (const std::exception&)
    {
        // Not a number: refused below like a number out of range.
    }
    throw PeerStartException(m_name + " printed no port first; its output:\n" + LogTail());
}

bool PeerProcess::Hold(std::uint16_t port)
{
    if (m_ipv6Hold < 0)
    {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            return true; // no IPv6 here: no client reaches another server over it either
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        {
            const int error = errno;
            ::close(fd);
            // EADDRNOTAVAIL: a machine without ::1, which no client reaches either.
            return error != EADDRINUSE;
        }
        m_ipv6Hold = fd;
    }
    if (m_ipv4Hold < 0 && m_pid <= 0 && m_arguments)
    {
        // Bound, not listening: other processes binding port 0 pass the port by, and a client
        // is refused as if nothing ran. SO_REUSEADDR binds past the TIME_WAIT leftovers of the
        // peer's last run.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = PeerProcessLocal::Loopback(port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        {
            m_ipv4Hold = fd;
        }
        else if (fd >= 0)
        {
            ::close(fd);
        }
    }
    return true;
}

void PeerProcess::ReleaseHolds()
{
    for (int* fd : {&m_ipv4Hold, &m_ipv6Hold})
    {
        if (*fd >= 0)
        {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void PeerProcess::Terminate()
{
    ::kill(-m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool killed = false;
    while (!LiveMembersOf(m_pid).empty())
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            if (killed)
            {
                break; // stuck in the kernel: nothing more to do than reap the leader
            }
            ::kill(-m_pid, SIGKILL);
            killed = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

void PeerProcess::Stop()
{
    if (m_pid <= 0)
    {
        return;
    }
    Terminate();
    if (m_arguments)
    {
        // Kept until the next Start, so that no other process's peer takes the port meanwhile.
        Hold(m_port);
    }
    else
    {
        // The next run prints a port of its own.
        ReleaseHolds();
    }
}

void PeerProcess::AppendToLog(const std::string& line) const
{
    std::ofstream file(m_logFile, std::ios::app);
    file << line << "\n";
}

std::string PeerProcess::LogTail(std::size_t bytes) const
{
    std::ifstream file(m_logFile, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}
