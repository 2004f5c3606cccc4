#include "Common/Log/CrashLogFile.h"

#include <fcntl.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr std::size_t maxPathLength = 4096;

// Two slots: a new path goes into the slot not in use, then becomes current, so a reader in a
// signal handler always sees a whole path.
char crashLogPaths[2][maxPathLength + 1];
std::atomic<int> crashLogSlot{-1};
std::mutex crashLogWriterMutex;

} // namespace

void SetCrashLogFilePath(const std::string& path)
{
    std::lock_guard lock(crashLogWriterMutex);
    if (path.empty() || path.size() > maxPathLength)
    {
        crashLogSlot.store(-1, std::memory_order_release);
        return;
    }
    const int slot = crashLogSlot.load(std::memory_order_relaxed) == 0 ? 1 : 0;
    std::memcpy(crashLogPaths[slot], path.c_str(), path.size() + 1);
    crashLogSlot.store(slot, std::memory_order_release);
}

int OpenCrashLogFile()
{
    const int slot = crashLogSlot.load(std::memory_order_acquire);
    if (slot < 0)
    {
        return -1;
    }
    return ::open(crashLogPaths[slot], O_WRONLY | O_APPEND | O_CLOEXEC);
}
