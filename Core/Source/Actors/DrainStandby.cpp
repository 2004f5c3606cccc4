/*
 * Runs a thread that alternates between looking and either a short sleep or a wait on a counter
 * that Notify raises.
 */
#include "Actors/DrainStandby.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

DrainStandby::DrainStandby(std::function<Look()> look)
    : m_look(std::move(look))
{
    // Started last, when the members that Run reads are already initialised.
    m_thread = std::thread([this] { Run(); });
}

DrainStandby::~DrainStandby()
{
    m_stopping.store(true, std::memory_order_seq_cst);
    Notify();
    m_thread.join();
}

void DrainStandby::Notify()
{
    m_signal.fetch_add(1, std::memory_order_seq_cst);
    m_signal.notify_one();
}

void DrainStandby::Run()
{
    while (!m_stopping.load(std::memory_order_seq_cst))
    {
        // Read before the look, so no Notify is lost: with 5 seen, one during the look makes it 6
        // and wait(5) returns at once.
        const std::uint32_t seen = m_signal.load(std::memory_order_seq_cst);
        // Checked again because `seen` may already include the destructor's Notify; waiting on
        // that value would never end, and neither would the join.
        if (m_stopping.load(std::memory_order_seq_cst))
        {
            return;
        }
        if (m_look() == Look::Empty)
        {
            m_signal.wait(seen, std::memory_order_seq_cst);
        }
        else
        {
            std::this_thread::sleep_for(LookInterval);
        }
    }
}

pid_t DrainStandby::CurrentThreadId()
{
    thread_local const pid_t id = static_cast<pid_t>(syscall(SYS_gettid));
    return id;
}

bool DrainStandby::ThreadIsRunnable(pid_t thread)
{
    // The state is the field after the command's closing parenthesis: "R" runs or waits for a
    // core; "S", "D" and the others wait for something else.
    std::array<char, 48> path{};
    std::snprintf(path.data(), path.size(), "/proc/self/task/%d/stat", static_cast<int>(thread));
    const int file = ::open(path.data(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
    {
        return false;
    }
    std::array<char, 512> text{};
    const ssize_t length = ::read(file, text.data(), text.size() - 1);
    ::close(file);
    if (length <= 0)
    {
        return false;
    }
    // Searches from the end, since the command may itself contain a parenthesis: "7 (a) b) R"
    // still gives R.
    const char* end = std::strrchr(text.data(), ')');
    return end != nullptr && end[1] == ' ' && end[2] == 'R';
}
