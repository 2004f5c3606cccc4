#pragma once

// What the local cache's benchmarks share: the printed summary of ratios, the process's peak
// memory, page images, a plain page file for pwrite and pread, and the loop that runs compared
// sides one after another with the first of them rotating.

#include <boost/filesystem/path.hpp>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace CacheBenchSupport {

using Clock = std::chrono::steady_clock;

inline double Micros(Clock::duration duration)
{
    return std::chrono::duration<double, std::micro>(duration).count();
}

inline double MiB(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

inline std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0)
{
    char text[256];
    std::snprintf(text, sizeof(text), format, a, b, c, d);
    return text;
}

// One line per benchmark case, printed under `title` when the object is destroyed (a function's
// static: when the run ends). A case run more than once (--benchmark_repetitions) shows the line
// of its median run by the case's main ratio, with the range of that ratio over the runs.
class Summary
{
public:
    explicit Summary(std::string title)
        : title(std::move(title))
    {}
    void Add(const std::string& name, double ratio, const std::string& line)
    {
        const std::lock_guard lock(mutex);
        runs[name].emplace_back(ratio, line);
    }
    ~Summary()
    {
        if (runs.empty())
        {
            return;
        }
        std::printf("\n%s\n", title.c_str());
        for (auto& [name, lines] : runs)
        {
            std::sort(lines.begin(), lines.end());
            std::printf("  %-34s %s", name.c_str(), lines[lines.size() / 2].second.c_str());
            if (lines.size() > 1)
            {
                std::printf("  [median of %zu runs; %.2f to %.2f]", lines.size(),
                            lines.front().first, lines.back().first);
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

    Summary(const Summary&) = delete;
    Summary& operator=(const Summary&) = delete;

private:
    std::string title;
    std::mutex mutex;
    std::map<std::string, std::vector<std::pair<double, std::string>>> runs;
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline std::uint64_t StatusBytes(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind(field + ":", 0) == 0)
        {
            return std::stoull(line.substr(field.size() + 1)) * 1024;
        }
    }
    return 0;
}

// Measures how far resident memory rises above its level at construction.
class PeakMemory
{
public:
    PeakMemory()
    {
        // Writing 5 resets the process's high-water mark to its current resident size.
        std::ofstream("/proc/self/clear_refs") << "5";
        base = StatusBytes("VmRSS");
    }
    double GrowthBytes() const
    {
        const std::uint64_t peak = StatusBytes("VmHWM");
        return peak > base ? static_cast<double>(peak - base) : 0.0;
    }

private:
    std::uint64_t base = 0;
};

// `dataSize` bytes with a byte of the seed's series every 64 bytes.
inline std::string PageImage(std::uint64_t dataSize, int seed)
{
    std::string data(dataSize, '\0');
    for (std::size_t i = 0; i < data.size(); i += 64)
    {
        data[i] = static_cast<char>(seed + static_cast<int>(i / 64));
    }
    return data;
}

// A plain file of `pages` pages, for pwrite and pread beside the cache's page file.
class RawPageFile
{
public:
    RawPageFile(const boost::filesystem::path& path, std::uint64_t pageSize, std::uint64_t pages)
        : path(path)
        , pageSize(pageSize)
        , descriptor(::open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600))
    {
        if (descriptor < 0 || ::ftruncate(descriptor, static_cast<off_t>(pageSize * pages)) != 0)
        {
            throw std::runtime_error("cannot make the raw page file");
        }
    }
    ~RawPageFile() { ::close(descriptor); }
    RawPageFile(const RawPageFile&) = delete;
    RawPageFile& operator=(const RawPageFile&) = delete;

    void Write(std::uint64_t page, const char* bytes)
    {
        if (::pwrite(descriptor, bytes, pageSize, static_cast<off_t>(page * pageSize)) !=
            static_cast<ssize_t>(pageSize))
        {
            throw std::runtime_error("pwrite failed");
        }
    }
    void Read(std::uint64_t page, char* bytes)
    {
        if (::pread(descriptor, bytes, pageSize, static_cast<off_t>(page * pageSize)) !=
            static_cast<ssize_t>(pageSize))
        {
            throw std::runtime_error("pread failed");
        }
    }

    boost::filesystem::path path;
    std::uint64_t pageSize;
    int descriptor;
};

// Runs `sides` one after another through `run` (which runs a function where the compared code
// belongs, e.g. on an actor's fiber), the first of them rotating each iteration, after the
// untimed `between`, and adds each one's time to `times`. The iteration time is that of the
// first side, ours.
inline void RunRotated(const std::function<void(const std::function<void()>&)>& run,
                       benchmark::State& state, const std::vector<std::function<void()>>& sides,
                       std::vector<Clock::duration>& times,
                       const std::function<void()>& between = {})
{
    times.assign(sides.size(), Clock::duration{});
    std::size_t first = 0;
    for (auto _ : state)
    {
        const Clock::duration oursBefore = times[0];
        run([&] {
            if (between)
            {
                between();
            }
            for (std::size_t n = 0; n < sides.size(); ++n)
            {
                const std::size_t side = (first + n) % sides.size();
                const auto start = Clock::now();
                sides[side]();
                times[side] += Clock::now() - start;
            }
        });
        first = (first + 1) % sides.size();
        state.SetIterationTime(std::chrono::duration<double>(times[0] - oursBefore).count());
    }
}

} // namespace CacheBenchSupport
