#pragma once

// The tree the pinning benchmarks bring into a node's cache: 4 folders of 4 files of 16 MiB
// (256 MiB), each file a slice of the chain benchmarks' content; its sequential read through the
// file system and the check of what came back.

#include "FileStore/ChainBenchSupport.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace PinningBenchTree {

constexpr std::size_t Folders = 4;
constexpr std::size_t FilesPerFolder = 4;
constexpr std::size_t FileSize = 16 * 1024 * 1024;
constexpr std::size_t TreeSize = Folders * FilesPerFolder * FileSize;

struct TreeFile
{
    std::string path;
    FileId id;
    // Where its bytes start in the content.
    std::size_t offset = 0;
};

// Every file opened and read in 1 MiB pieces into `into` (the tree's size), in tree order.
// Throws std::runtime_error on a short read.
inline void ReadTree(FileSystem& fs, const std::vector<TreeFile>& files, std::vector<char>& into)
{
    std::size_t at = 0;
    for (const TreeFile& file : files)
    {
        const FileHandle handle = fs.Open(file.path, DesiredAccess::Read, {}, false);
        for (std::size_t done = 0; done < FileSize; done += ChainBenchSupport::Piece)
        {
            BasicMutableBuffer buffer(into.data() + at + done, ChainBenchSupport::Piece);
            if (fs.Read(FileContext(handle), &buffer, done) != ChainBenchSupport::Piece)
            {
                throw std::runtime_error("short read of " + file.path);
            }
        }
        fs.Close(handle);
        at += FileSize;
    }
}

// Whether `read` holds the files' bytes of `content` in tree order.
inline bool Matches(const std::vector<TreeFile>& files, const std::string& content,
                    const std::vector<char>& read)
{
    std::size_t at = 0;
    for (const TreeFile& file : files)
    {
        if (std::memcmp(read.data() + at, content.data() + file.offset, FileSize) != 0)
        {
            return false;
        }
        at += FileSize;
    }
    return true;
}

// Tree bytes (10^6) per second.
inline double MBps(ChainBenchSupport::Clock::duration time)
{
    return static_cast<double>(TreeSize) / std::chrono::duration<double>(time).count() / 1e6;
}

// One side of a comparison: runs once and returns the time of its timed part.
using Side = std::function<ChainBenchSupport::Clock::duration()>;

// Runs every side once, `first` leading, and returns each one's time; `first` moves on to the
// next side, so that the sides take turns at going first.
inline std::vector<ChainBenchSupport::Clock::duration> RunSides(const std::vector<Side>& sides,
                                                                std::size_t& first)
{
    std::vector<ChainBenchSupport::Clock::duration> times(sides.size());
    for (std::size_t n = 0; n < sides.size(); ++n)
    {
        const std::size_t side = (first + n) % sides.size();
        times[side] = sides[side]();
    }
    first = (first + 1) % sides.size();
    return times;
}

} // namespace PinningBenchTree
