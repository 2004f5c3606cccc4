#pragma once

// A server program that a test runs on 127.0.0.1 (an S3 peer, an HTTP proxy): started with
// posix_spawn in a process group of its own, its output kept in a log file, ready once the
// listener on its port is a socket of that group, stopped (SIGTERM, then SIGKILL after 5 s) by
// Stop or the destructor.
//
//     PeerProcess peer("s3rver", [&](std::uint16_t port) {
//         return std::vector<std::string>{path, "-p", std::to_string(port), ...};
//     }, logFile);
//     peer.Start();      // throws PeerStartException naming the program and its log's tail
//     ... connect to 127.0.0.1:peer.Port() ...
//     peer.Stop();
//
// Test processes running side by side pick ports from the same pool, so a port free a moment ago
// may be another process's by the time the program binds it. Start therefore trusts no answer on
// the port: the listener must be the program's own, and otherwise the program starts again on
// another port. While the peer lives it also holds [::1] on its port, so that a client that
// tries "localhost" over IPv6 first cannot reach another process's server there.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// A peer that could not be found or did not come up; the text says which and why.
class PeerStartException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A TCP port of 127.0.0.1 that nothing listened on a moment ago (the system's choice). For a
// port no peer answers on; a peer gets its own through PeerProcess.
std::uint16_t FindFreeTcpPort();

// True when 127.0.0.1:port accepts a connection within `timeoutMs`.
bool TcpPortAnswers(std::uint16_t port, int timeoutMs);

// The repository's root, found from the ZT_TESTS_ROOT environment variable (Core/Tests).
std::filesystem::path RepositoryRoot();

// `relative` in the nearest folder above the running binary that holds it, or an empty path:
// what the build made for the tests, found from its binaries, as no path of the build folder
// (another in every checkout) is compiled in.
std::filesystem::path FindAboveThisBinary(const std::filesystem::path& relative);

// The build's file of throw-away RSA pairs of that name (Core/Source/Common/CMakeLists.txt,
// Core/Tests/Support/Hub/CMakeLists.txt), or
// an empty path where the running binary is not in a build folder that has it.
std::filesystem::path ThrowAwayKeysFile(const std::string& name);

// The PEM private keys of such a file, in order, each block with its end line and a line feed.
// Throws std::runtime_error when the file cannot be read or ends inside a key.
std::vector<std::string> ReadKeptPairs(const std::filesystem::path& file);

// The program's arguments (`argv[0]` its path) for listening on 127.0.0.1:port alone. Called
// once for each port tried; it may write files the program reads (a configuration naming the
// port).
using PeerArguments = std::function<std::vector<std::string>(std::uint16_t port)>;

class PeerProcess
{
public:
    // A program told its port: Start picks a free one and hands it to `arguments`.
    PeerProcess(std::string name, PeerArguments arguments, std::filesystem::path logFile);
    // A program that picks its own port and prints it as the first line of its output.
    PeerProcess(std::string name, std::vector<std::string> argv, std::filesystem::path logFile);
    ~PeerProcess();

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Runs the program and waits up to `timeoutMs` for its own listener on the port. When the
    // program exits first or another process listens there, it is started again (on a new port
    // the first time; a program told its port keeps it once started, for its clients know it).
    // Throws PeerStartException when the program is missing, or does not come up after a few
    // tries or in time (it is stopped then); the text holds the end of its output. The bound is
    // generous: a Node.js peer (azurite, s3rver) took 20 s to listen beside 15 other tests on 2
    // cores, and a peer that comes up sooner is used at once.
    void Start(int timeoutMs = 60000);
    // Ends the program and waits for it and for every process of its group; nothing when it
    // does not run.
    void Stop();
    bool IsRunning() const { return m_pid > 0; }

    // The port; 0 before the first Start has succeeded.
    std::uint16_t Port() const { return m_port; }
    // The last `bytes` of the program's output.
    std::string LogTail(std::size_t bytes = 2000) const;

private:
    enum class Outcome
    {
        Ready,
        Exited,
        Taken,
        TimedOut,
    };

    // One run of the program on `port` (0: the port it prints). Leaves it running when Ready,
    // and ended otherwise; `reason` says why it is not ready.
    Outcome Attempt(std::uint16_t port, int timeoutMs, std::string& reason);
    void Spawn(const std::vector<std::string>& argv);
    // The port the program printed first in its output after `logStart`, 0 until a whole line.
    std::uint16_t ReadPrintedPort(std::uintmax_t logStart) const;
    // Holds 127.0.0.1:port (unless the program runs) and [::1]:port for this peer; false when
    // [::1]:port is another's.
    bool Hold(std::uint16_t port);
    void ReleaseHolds();
    // Ends the group, reaping its leader last, so that the group's id names no stranger's
    // processes while it is signalled.
    void Terminate();
    void AppendToLog(const std::string& line) const;

    std::string m_name;
    PeerArguments m_arguments;
    std::vector<std::string> m_argv;
    std::uint16_t m_port = 0;
    std::filesystem::path m_logFile;
    pid_t m_pid = -1;
    // A bound, non-listening socket: connections are refused there, and no other process can
    // take the address from the peer while it holds them.
    int m_ipv4Hold = -1;
    int m_ipv6Hold = -1;
};
