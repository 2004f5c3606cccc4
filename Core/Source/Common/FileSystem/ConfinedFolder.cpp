/*
 * Turns a checked name into an open stream or a sub-folder by way of the *at system calls,
 * relative to the descriptor that the constructor opens. Each operation runs CheckName first, then
 * opens without following a link, then examines what was opened before handing it out. The stored
 * path serves for messages and PathOf, not for opening files. A ConfinedFolder owns its
 * descriptor, with -1 meaning none, while each returned stream owns the descriptor of its file and
 * does not depend on the folder object afterwards.
 */
#include "Common/FileSystem/ConfinedFolder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace {
constexpr mode_t FileMode = 0600;
constexpr mode_t FolderMode = 0700;
constexpr std::size_t MaxNameLength = 255;

// The name for a log line or an error: control characters and bytes above 126 as \xNN, so
// that a hostile name cannot forge log lines.
std::string Printable(std::string_view name)
{
    std::string text;
    for (const char c : name)
    {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped too, as \x5C, so that a literal "\x0A" in a name cannot be
        // mistaken for an escaped newline.
        if (byte < 32 || byte > 126 || c == '\\')
        {
            // Room for the backslash, the x, two hex digits and the terminating null.
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
            text += escaped;
        }
        else
        {
            text += c;
        }
    }
    return text;
}

std::string ErrorText(int error)
{
    return std::system_category().message(error);
}

// Creates every missing folder of path with FolderMode, leading ones included.
void CreateFolders(const std::filesystem::path& path)
{
    std::filesystem::path prefix;
    for (const auto& part : path)
    {
        prefix /= part;
        struct stat status
        {};
        // For "/a/b" the prefixes tried are "/", "/a" and "/a/b". If mkdir reports another error
        // for a folder that already exists, the stat still accepts it. A plain file as the last
        // part passes here as EEXIST and is refused by O_DIRECTORY in the constructor.
        if (mkdir(prefix.c_str(), FolderMode) != 0 && errno != EEXIST &&
            !(stat(prefix.c_str(), &status) == 0 && S_ISDIR(status.st_mode)))
        {
            const int error = errno;
            THROW_EXCEPTION(IoException(), "Cannot create the folder", prefix.string(),
                            ErrorText(error));
        }
    }
}

void CloseDescriptor(int descriptor)
{
    if (descriptor >= 0)
    {
        close(descriptor);
    }
}

// A standard stream that carries its own file buffer, so that callers can hold it as a plain
// std::ostream or std::istream and closing follows from destruction.
template <typename Stream, std::ios_base::openmode Mode>
class DescriptorStream : public Stream
{
public:
    DescriptorStream(int descriptor, std::size_t bufferSize)
        : Stream(nullptr)
        , buffer(descriptor, Mode, std::max<std::size_t>(bufferSize, 1))
    {
        // The base class is constructed before the buffer member, so it starts with a null buffer,
        // which sets badbit. Attaching the buffer here also clears that state; without this call
        // every operation would fail.
        this->rdbuf(&buffer);
    }

private:
    __gnu_cxx::stdio_filebuf<char> buffer; // closes the descriptor
};
} // namespace

ConfinedFolder::ConfinedFolder(const std::filesystem::path& folder)
    : path(folder)
{
    CreateFolders(folder);
    descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot open the folder", folder.string(), ErrorText(error));
    }
}

// Takes ownership of a descriptor that is already open; OpenFolder uses it to wrap a sub-folder
// without opening it again by path.
ConfinedFolder::ConfinedFolder(int descriptor, std::filesystem::path path)
    : descriptor(descriptor)
    , path(std::move(path))
{}

ConfinedFolder::~ConfinedFolder()
{
    CloseDescriptor(descriptor);
}

// Leaving -1 in other keeps its destructor from closing the descriptor that now belongs to this
// object.
ConfinedFolder::ConfinedFolder(ConfinedFolder&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1))
    , path(std::move(other.path))
{}

ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its stale number.
    if (this != &other)
    {
        CloseDescriptor(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
        path = std::move(other.path);
    }
    return *this;
}

bool ConfinedFolder::IsAcceptableName(std::string_view name)
{
    if (name.empty() || name.size() > MaxNameLength || name == "." || name == "..")
    {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, bytes of 128 and above would be negative and count as control
        // characters. Converted first, the UTF-8 bytes C3 A9 pass.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || byte < 32 || byte == 127;
    });
}

void ConfinedFolder::CheckName(std::string_view name) const
{
    if (!IsAcceptableName(name))
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid file name"), Printable(name));
    }
}

std::filesystem::path ConfinedFolder::PathOf(std::string_view name) const
{
    // The check has to come before the join: appending an absolute path with the / operator
    // discards the left side, so "/etc" would yield "/etc" itself.
    CheckName(name);
    return path / name;
}

std::unique_ptr<std::ostream> ConfinedFolder::CreateFile(std::string_view name,
                                                         std::size_t bufferSize) const
{
    CheckName(name);
    // A string_view need not end in a null, which openat requires.
    const std::string nameText(name);
    // O_NONBLOCK keeps a planted FIFO from blocking the open; it is cleared once the file is
    // known to be a regular one.
    int file = openat(descriptor, nameText.c_str(),
                      O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, FileMode);
    if (file < 0)
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot create the file", PathOf(name).string(),
                        ErrorText(error));
    }
    struct stat status
    {};
    // The checks run on the open descriptor, so they concern the very file that will be written,
    // even if the name is changed meanwhile. Emptying comes last, by ftruncate instead of O_TRUNC
    // at the open, so a file refused by an earlier check keeps its content.
    const char* refusal = nullptr;
    if (fstat(file, &status) != 0)
    {
        refusal = "cannot be examined";
    }
    else if (!S_ISREG(status.st_mode))
    {
        refusal = "is not a regular file";
    }
    else if (status.st_nlink != 1)
    {
        // A further link makes the same data reachable under another name, possibly outside the
        // folder, and emptying it here would empty it there too.
        refusal = "has further hard links";
    }
    else if (status.st_uid != geteuid())
    {
        refusal = "belongs to another user";
    }
    else if (ftruncate(file, 0) != 0 || fchmod(file, FileMode) != 0 ||
             fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        refusal = "cannot be emptied";
    }
    if (refusal != nullptr)
    {
        // No stream owns the descriptor yet, so it must be closed by hand before the throw.
        close(file);
        THROW_EXCEPTION(IoException(), "The file " + std::string(refusal), PathOf(name).string());
    }
    return std::make_unique<DescriptorStream<std::ostream, std::ios_base::out>>(file, bufferSize);
}

std::unique_ptr<std::istream> ConfinedFolder::OpenFile(std::string_view name) const
{
    CheckName(name);
    const std::string nameText(name);
    // Without O_CREAT a missing file is an error. O_NONBLOCK lets the open of a FIFO return
    // without waiting for a writer, so that the type check below can refuse it.
    int file = openat(descriptor, nameText.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0)
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot open the file", PathOf(name).string(),
                        ErrorText(error));
    }
    struct stat status
    {};
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
        fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK) != 0)
    {
        close(file);
        THROW_EXCEPTION(IoException(), "The file is not a regular file", PathOf(name).string());
    }
    return std::make_unique<DescriptorStream<std::istream, std::ios_base::in>>(file, 16384);
}

ConfinedFolder ConfinedFolder::OpenFolder(std::string_view name) const
{
    CheckName(name);
    const std::string nameText(name);
    // EEXIST says only that the name is taken, perhaps by a file or a link; the openat below sorts
    // these out with O_DIRECTORY and O_NOFOLLOW.
    if (mkdirat(descriptor, nameText.c_str(), FolderMode) != 0 && errno != EEXIST)
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot create the folder", PathOf(name).string(),
                        ErrorText(error));
    }
    const int folder =
        openat(descriptor, nameText.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot open the folder", PathOf(name).string(),
                        ErrorText(error));
    }
    return ConfinedFolder(folder, PathOf(name));
}
