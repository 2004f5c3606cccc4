#pragma once

#include "Common/Log/Logger.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <stdexcept>

// A forked child for crash tests: `body` runs in the child with the write end of a pipe on which
// it reports its progress, and must never return (it ends with _exit or is killed). The parent
// reads the reports and kills the child at the moment the test chooses.
//
// The log's own thread, which an earlier test of the same process has usually started, is ended
// before the fork (what it holds queued is written first); a new one starts with the next record,
// in either process. A child forked while another thread runs inherits whatever locks that thread
// held at that moment, and under the thread sanitizer it may start no thread at all, while the
// child's body commonly starts an actor system.
class KilledChild
{
public:
    explicit KilledChild(const std::function<void(int reportFd)>& body)
    {
        if (::pipe(m_pipe) != 0)
        {
            throw std::runtime_error("pipe failed");
        }
        EndLogThread();
        m_pid = ::fork();
        if (m_pid < 0)
        {
            throw std::runtime_error("fork failed");
        }
        if (m_pid == 0)
        {
            ::close(m_pipe[0]);
            body(m_pipe[1]);
            ::_exit(1);
        }
        ::close(m_pipe[1]);
    }

    ~KilledChild()
    {
        if (m_pid > 0)
        {
            Kill();
        }
        ::close(m_pipe[0]);
    }

    KilledChild(const KilledChild&) = delete;
    KilledChild& operator=(const KilledChild&) = delete;

    // Reads one report; false when the child has ended and nothing more is buffered.
    template <typename Report>
    bool Read(Report& report)
    {
        return ::read(m_pipe[0], &report, sizeof(report)) == static_cast<ssize_t>(sizeof(report));
    }

    // Kills the child with SIGKILL and returns its wait status. Reports written before the kill
    // can still be read afterwards.
    int Kill()
    {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        return status;
    }

private:
    static void EndLogThread() { GetDefaultLogger().EndQueueThread(); }

    int m_pipe[2] = {-1, -1};
    pid_t m_pid = 0;
};
