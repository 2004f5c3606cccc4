#include "Support/Peers/PeerProcess.h"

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
#include <sstream>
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

PeerProcess::PeerProcess(std::string name, std::vector<std::string> argv, std::uint16_t port,
                         std::filesystem::path logFile)
    : m_name(std::move(name))
    , m_argv(std::move(argv))
    , m_port(port)
    , m_logFile(std::move(logFile))
    , m_printsPort(port == 0)
{}

PeerProcess::~PeerProcess()
{
    Stop();
}

void PeerProcess::Start(int timeoutMs)
{
    if (m_pid > 0)
    {
        return;
    }
    if (::access(m_argv.at(0).c_str(), X_OK) != 0)
    {
        throw PeerStartException(m_name + " was not found at " + m_argv.at(0) +
                                 ": run scripts/install-deps.sh");
    }
    // The log is appended to: a restarted program prints its port after the earlier output.
    std::error_code sizeError;
    const auto logStart = m_printsPort ? std::filesystem::file_size(m_logFile, sizeError) : 0;
    if (m_printsPort)
    {
        m_port = 0;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, m_logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own, so that Stop reaches the program's children too (node's workers).
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);

    std::vector<char*> argv;
    for (auto& argument : m_argv)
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

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_port == 0 ? !ReadPrintedPort(sizeError ? 0 : logStart) : !TcpPortAnswers(m_port, 200))
    {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            throw PeerStartException(m_name + " exited before it answered on port " +
                                     std::to_string(m_port) + "; its output:\n" + LogTail());
        }
        if (std::chrono::steady_clock::now() > deadline)
        {
            Stop();
            throw PeerStartException(m_name + " did not answer on port " + std::to_string(m_port) +
                                     "; its output:\n" + LogTail());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool PeerProcess::ReadPrintedPort(std::uintmax_t logStart)
{
    std::ifstream file(m_logFile, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(logStart));
    std::string line;
    if (!std::getline(file, line) || file.eof())
    {
        return false; // no whole line yet
    }
    try
    {
        m_port = static_cast<std::uint16_t>(std::stoul(line));
    }
    catch (const std::exception&)
    {
        throw PeerStartException(m_name + " printed no port first; its output:\n" + LogTail());
    }
    return TcpPortAnswers(m_port, 200);
}

void PeerProcess::Stop()
{
    if (m_pid <= 0)
    {
        return;
    }
    ::kill(-m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
    // The port is free again only once no socket of the group is left listening.
    while (TcpPortAnswers(m_port, 100) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string PeerProcess::LogTail(std::size_t bytes) const
{
    std::ifstream file(m_logFile, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const std::string text = content.str();
    return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}
