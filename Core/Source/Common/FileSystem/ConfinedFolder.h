#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <ostream>
#include <string_view>

// A fixed folder inside which files are created and opened by names that come from outside the
// process, such as the file name of a local REST request. A name can never reach outside the
// folder: it must be a single path component (IsAcceptableName), files are opened relative to a
// descriptor of the folder held open from construction on, and no symbolic link is followed at
// the name itself. New files get mode 0600 and new folders 0700.
//
// Thread-safe: the folder's descriptor is only read after construction.
class ConfinedFolder
{
public:
    // Opens the folder, creating it and its missing parents with mode 0700 first. The folder's
    // own path is trusted (it comes from the configuration, not from a request).
    // Throws IoException when the folder cannot be created or opened.
    explicit ConfinedFolder(const std::filesystem::path& folder);
    ~ConfinedFolder();
    ConfinedFolder(ConfinedFolder&& other) noexcept;
    ConfinedFolder& operator=(ConfinedFolder&& other) noexcept;
    ConfinedFolder(const ConfinedFolder&) = delete;
    ConfinedFolder& operator=(const ConfinedFolder&) = delete;

    // Whether name is a single, plain path component: not empty, not "." or "..", without '/'
    // and without control characters (0 to 31 and 127), and at most 255 bytes long.
    static bool IsAcceptableName(std::string_view name);

    const std::filesystem::path& GetPath() const { return path; }

    // The path of name inside the folder, for log lines. Throws InvalidArgumentException for a
    // name that IsAcceptableName refuses.
    std::filesystem::path PathOf(std::string_view name) const;

    // Creates the file name with mode 0600, or empties it when it exists, and returns a stream
    // that writes to it through a buffer of bufferSize bytes; the file is closed with the stream.
    // Throws InvalidArgumentException for a name that IsAcceptableName refuses, and IoException
    // when the name is a symbolic link, is not a regular file, has further hard links, belongs to
    // another user, or cannot be opened.
    std::unique_ptr<std::ostream> CreateFile(std::string_view name,
                                             std::size_t bufferSize = 16384) const;

    // Opens the existing regular file name for reading. Throws as CreateFile does.
    std::unique_ptr<std::istream> OpenFile(std::string_view name) const;

    // The sub-folder name, created with mode 0700 when absent, confined in its turn. Throws
    // InvalidArgumentException for a refused name and IoException when the name is a symbolic
    // link, is not a folder, or cannot be created or opened.
    ConfinedFolder OpenFolder(std::string_view name) const;

private:
    ConfinedFolder(int descriptor, std::filesystem::path path);
    void CheckName(std::string_view name) const;

    int descriptor = -1;
    std::filesystem::path path;
};
