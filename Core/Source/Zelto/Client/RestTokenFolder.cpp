/*
 * Keeps one REST token per port in a folder that only the current user can enter. The constructor
 * creates the folder, checks its owner and narrows its mode, so an existing object means those
 * checks passed once. Write, Read and Remove then work on the file that FileName derives from the
 * port. Failures surface as IoException with the path, while a missing file is a normal case for
 * Read and Remove.
 */
#include "Zelto/Client/RestTokenFolder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/AtomicFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace RestTokenFolderLocal {

constexpr mode_t FolderMode = 0700;

// Copies the text at once, since strerror may reuse its buffer.
std::string ErrorText(int error)
{
    return std::strerror(error);
}

// Creates the folder and its missing parents, each new one with FolderMode; an existing one is
// left as it is (HOME itself, for one).
void CreateFolders(const std::filesystem::path& folder)
{
    // Grows one component at a time: "/a/b" tries "/", "/a" and then "/a/b", so each parent exists
    // before its child.
    std::filesystem::path partial;
    for (const auto& component : folder)
    {
        partial /= component;
        // EEXIST also covers something that is not a folder; the constructor's O_DIRECTORY open
        // catches that for the last component.
        if (::mkdir(partial.c_str(), FolderMode) != 0 && errno != EEXIST)
        {
            // Saved first, because building the message may change errno.
            const int error = errno;
            THROW_EXCEPTION(IoException(), "Cannot create the folder", partial.string(),
                            ErrorText(error));
        }
    }
}

} // namespace RestTokenFolderLocal

// An empty variable counts as unset, so neither choice can turn into a relative path by accident.
std::filesystem::path RestTokenFolder::DefaultPath()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime != '\0')
    {
        return std::filesystem::path(runtime) / "zeltorane";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
    {
        return std::filesystem::path(home) / ".zeltorane" / "run";
    }
    THROW_EXCEPTION(InvalidStateException(
        "Neither XDG_RUNTIME_DIR nor HOME is set: no folder for the REST tokens"));
}

std::string RestTokenFolder::FileName(uint16_t port)
{
    return "rest-" + std::to_string(port);
}

RestTokenFolder::RestTokenFolder(std::filesystem::path folder)
    : path(std::move(folder))
{
    RestTokenFolderLocal::CreateFolders(path);
    // Checked on a descriptor of the folder itself, so the checks and the narrowing see one and
    // the same folder even if the name is swapped meanwhile.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW makes a symbolic link as the last component fail here instead of leading to its
    // target.
    if (descriptor < 0)
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot open the token folder (a symbolic link?)",
                        path.string(), RestTokenFolderLocal::ErrorText(error));
    }
    struct stat status
    {};
    const bool statted = ::fstat(descriptor, &status) == 0;
    // Refusals are collected rather than thrown on the spot, so that the descriptor is closed in
    // one place on every path.
    const char* refusal = nullptr;
    if (!statted || !S_ISDIR(status.st_mode))
    {
        refusal = "The token folder is not a folder";
    }
    else if (status.st_uid != ::geteuid())
    {
        refusal = "The token folder belongs to another user";
    }
    else if ((status.st_mode & 07777) != RestTokenFolderLocal::FolderMode &&
             ::fchmod(descriptor, RestTokenFolderLocal::FolderMode) != 0)
    {
        // Reached only if fchmod fails. A folder with mode 0755 is otherwise narrowed to 0700
        // without complaint, and the mask 07777 makes a stray sticky or setgid bit count as a
        // difference too.
        refusal = "Cannot narrow the token folder to mode 0700";
    }
    ::close(descriptor);
    if (refusal != nullptr)
    {
        THROW_EXCEPTION(IoException(), refusal, path.string());
    }
}

void RestTokenFolder::Write(uint16_t port, std::string_view token) const
{
    AtomicFileWriter::WriteFile(path / FileName(port), token, AtomicFileWriter::DefaultMode);
}

// Returns nullopt only when the file does not exist; an empty file gives an empty string, and
// everything else that is wrong throws.
std::optional<std::string> RestTokenFolder::Read(uint16_t port) const
{
    const std::filesystem::path file = path / FileName(port);
    // O_NONBLOCK keeps the open from hanging on a FIFO placed under this name; the regular-file
    // check below then refuses it.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
    {
        const int error = errno;
        if (error == ENOENT)
        {
            return std::nullopt;
        }
        THROW_EXCEPTION(IoException(), "Cannot open the token file", file.string(),
                        RestTokenFolderLocal::ErrorText(error));
    }
    struct stat status
    {};
    const char* refusal = nullptr;
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
    {
        refusal = "The token file is not a regular file";
    }
    else if (status.st_nlink != 1)
    {
        // A second hard link would make the same content reachable under another name, so exactly
        // one is required.
        refusal = "The token file has further links";
    }
    else if (status.st_uid != ::geteuid())
    {
        refusal = "The token file belongs to another user";
    }
    std::string token;
    if (refusal == nullptr)
    {
        char buffer[256];
        for (;;)
        {
            const ssize_t count = ::read(descriptor, buffer, sizeof(buffer));
            // A signal interrupted the read before any data came; trying again loses nothing.
            if (count < 0 && errno == EINTR)
            {
                continue;
            }
            if (count < 0)
            {
                // The part read so far is dropped, since the refusal throws before the token is
                // returned.
                refusal = "Cannot read the token file";
                break;
            }
            if (count == 0)
            {
                break;
            }
            token.append(buffer, static_cast<size_t>(count));
        }
    }
    ::close(descriptor);
    if (refusal != nullptr)
    {
        THROW_EXCEPTION(IoException(), refusal, file.string());
    }
    return token;
}

// Can be repeated: a file that is already gone counts as removed.
void RestTokenFolder::Remove(uint16_t port) const
{
    const std::filesystem::path file = path / FileName(port);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot remove the token file", file.string(),
                        RestTokenFolderLocal::ErrorText(error));
    }
}
