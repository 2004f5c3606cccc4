/*
 * Both public entry points end in CommitData, which creates the temporary file, sets its mode,
 * writes, flushes and closes it, then renames it and flushes the folder. A failure between
 * creation and rename removes the temporary file before the exception reaches the caller; once
 * renamed, the temporary name no longer exists. The failing call's errno travels by value into the
 * message, so later calls cannot change it.
 */
#include "Common/FileSystem/AtomicFileWriter.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace {

std::string StepFailure(const char* step, const std::filesystem::path& path, int error)
{
    return std::string("Cannot ") + step + " " + path.string() + ": " +
           std::system_category().message(error);
}

[[noreturn]] void ThrowStepFailure(const char* step, const std::filesystem::path& path, int error)
{
    THROW_EXCEPTION(IoException(StepFailure(step, path, error)));
}

void WriteAll(int descriptor, std::string_view data, const std::filesystem::path& path)
{
    size_t written = 0;
    while (written < data.size())
    {
        // write may accept fewer bytes than asked: if 4 of 10 are taken, the next round sends 6
        // from offset 4. Empty data makes no call and leaves an empty file.
        const ssize_t result = write(descriptor, data.data() + written, data.size() - written);
        if (result < 0)
        {
            if (errno == EINTR)
            {
                // An interrupted call that returned -1 wrote nothing, so the same range is tried
                // again.
                continue;
            }
            ThrowStepFailure("write", path, errno);
        }
        written += static_cast<size_t>(result);
    }
}

// Makes the rename itself durable; file systems that cannot flush a folder say EINVAL.
void SyncFolder(const std::filesystem::path& folder)
{
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
    {
        ThrowStepFailure("open the folder", folder, errno);
    }
    const int result = fsync(descriptor);
    // Saved at once because close may overwrite errno; it means something only when result is not
    // 0.
    const int error = errno;
    close(descriptor);
    if (result != 0 && error != EINVAL)
    {
        ThrowStepFailure("flush the folder", folder, error);
    }
}

} // namespace

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, mode_t mode)
    : target(std::move(target))
    , mode(mode)
{}

void AtomicFileWriter::Commit()
{
    CommitData(content.str());
}

void AtomicFileWriter::CommitData(std::string_view data)
{
    const std::filesystem::path folder =
        target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // For "settings.json" this gives "./.settings.json.tmp-XXXXXX". Staying in the target's folder
    // matters because rename cannot cross file systems.
    std::string pattern = (folder / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp replaces the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> temporaryName(pattern.begin(), pattern.end());
    temporaryName.push_back('\0');
    const int descriptor = mkostemp(temporaryName.data(), O_CLOEXEC);
    if (descriptor < 0)
    {
        THROW_EXCEPTION(
            AtomicFileOpenException(StepFailure("create a temporary file for", target, errno)));
    }
    const std::filesystem::path temporary(temporaryName.data());
    bool descriptorOpen = true;
    try
    {
        // mkostemp creates the file with mode 0600; fchmod sets the requested mode exactly,
        // without the umask.
        if (fchmod(descriptor, mode) != 0)
        {
            ThrowStepFailure("set the mode of", temporary, errno);
        }
        WriteAll(descriptor, data, temporary);
        if (fsync(descriptor) != 0)
        {
            ThrowStepFailure("flush", temporary, errno);
        }
        // Cleared before the close, because Linux releases the descriptor even when close fails. A
        // second close in the handler could hit a descriptor that another thread has just been
        // given.
        descriptorOpen = false;
        if (close(descriptor) != 0)
        {
            ThrowStepFailure("close", temporary, errno);
        }
    }
    catch (...)
    {
        if (descriptorOpen)
        {
            close(descriptor);
        }
        unlink(temporary.c_str());
        throw;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0)
    {
        const int error = errno;
        unlink(temporary.c_str());
        ThrowStepFailure("replace", target, error);
    }
    SyncFolder(folder);
}

void AtomicFileWriter::WriteFile(const std::filesystem::path& target, std::string_view data,
                                 mode_t mode)
{
    // Written straight from the caller's buffer: the stream would keep copies of a secret (a
    // token, a key) that are freed without being wiped.
    AtomicFileWriter writer(target, mode);
    // The writer's own stream stays empty here, so calling Commit instead would replace the target
    // with an empty file.
    writer.CommitData(data);
}
