#pragma once

// A server program that a test runs on 127.0.0.1 (an S3 peer, an HTTP proxy): started with
// posix_spawn in a process group of its own, its output kept in a log file, ready once its TCP
// port accepts a connection, stopped (SIGTERM, then SIGKILL after 5 s) by Stop or the destructor.
//
//     PeerProcess peer("s3rver", {path, "-p", std::to_string(port), ...}, port, logFile);
//     peer.Start();      // throws PeerStartException naming the program and its log's tail
//     ... connect to 127.0.0.1:port ...
//     peer.Stop();

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// A peer that could not be found or did not come up; the text says which and why.
class PeerStartException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A TCP port of 127.0.0.1 that nothing listened on a moment ago (the system's choice).
std::uint16_t FindFreeTcpPort();

// True when 127.0.0.1:port accepts a connection within `timeoutMs`.
bool TcpPortAnswers(std::uint16_t port, int timeoutMs);

// The repository's root, found from the ZT_TESTS_ROOT environment variable (Core/Tests).
std::filesystem::path RepositoryRoot();

class PeerProcess
{
public:
    // `argv[0]` is the program's path; nothing runs before Start. A port of 0: the program picks
    // its own and prints it as the first line of its output.
    PeerProcess(std::string name, std::vector<std::string> argv, std::uint16_t port,
                std::filesystem::path logFile);
    ~PeerProcess();

    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Runs the program and waits up to `timeoutMs` for its port. Throws PeerStartException when
    // the program is missing, exits or does not answer in time (it is stopped then).
    void Start(int timeoutMs = 20000);
    // Ends the program and waits for it; nothing when it does not run.
    void Stop();
    bool IsRunning() const { return m_pid > 0; }

    // The port; for a program that prints its own, the one it printed at the last Start.
    std::uint16_t Port() const { return m_port; }
    // The last `bytes` of the program's output.
    std::string LogTail(std::size_t bytes = 2000) const;

private:
    // True once the program has printed its port (read from the log after `logStart`) and the
    // port answers.
    bool ReadPrintedPort(std::uintmax_t logStart);

    std::string m_name;
    std::vector<std::string> m_argv;
    std::uint16_t m_port;
    std::filesystem::path m_logFile;
    bool m_printsPort;
    pid_t m_pid = -1;
};
