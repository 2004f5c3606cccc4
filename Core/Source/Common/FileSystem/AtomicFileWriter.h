#pragma once

// Replaces a small file as a whole (configuration, settings, node files, markers): the new
// content goes to a temporary file in the same folder, which is flushed to the disk and then
// renamed over the target. A crash, a power loss or a full disk therefore leaves either the old
// content or the new one, never a truncated or mixed file.
//
//     AtomicFileWriter writer(path);
//     writer.GetStream() << content;
//     writer.Commit();
//
// Not thread-safe; two writers of one target race only over which content wins.

#include "Common/BasicTypes/Exceptions.h"

#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string_view>

// The new content's file cannot be created: the target's folder is missing or not writable.
ZT_DECLARE_EXCEPTION(AtomicFileOpenException, IoException);

class AtomicFileWriter
{
public:
    // Files that may hold secrets need no wider access than this.
    static constexpr mode_t DefaultMode = 0600;

    // Nothing touches the disk before Commit.
    explicit AtomicFileWriter(std::filesystem::path target, mode_t mode = DefaultMode);

    // The stream that collects the new content in memory.
    std::ostream& GetStream() { return content; }

    // Writes the collected content to a new temporary file beside the target, with the mode
    // given to the constructor, flushes it to the disk, renames it over the target and flushes
    // the folder. Throws IoException naming the failed step and the system's error text (a full
    // disk included), AtomicFileOpenException when the temporary file cannot be created; the
    // target then keeps its old content and the temporary file is gone.
    // REQUIRES: the target's folder exists; Commit is called at most once.
    void Commit();

    // AtomicFileWriter of data, committed; the bytes are written from `data` itself, with no
    // copy in between.
    static void WriteFile(const std::filesystem::path& target, std::string_view data,
                          mode_t mode = DefaultMode);

private:
    // Commit with `data` as the content.
    void CommitData(std::string_view data);

    std::filesystem::path target;
    mode_t mode;
    std::ostringstream content;
};
