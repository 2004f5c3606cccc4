#pragma once

// The per-user folder in which each running client publishes the access token of a local REST
// service it serves, as the file "rest-<port>": the local programs of the same user (the port
// finder among them) read it to call that port, and nobody else can, since only the user may
// enter the folder (0700) and read the files (0600). A folder of another user is refused, so a
// planted folder can neither collect nor hand out tokens.
//
// Thread-safe: the object holds only the folder's path; the files are replaced whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class RestTokenFolder
{
public:
    // $XDG_RUNTIME_DIR/zeltorane when that variable is set and not empty, else
    // $HOME/.zeltorane/run. Throws InvalidStateException when neither variable is set.
    static std::filesystem::path DefaultPath();

    // "rest-" followed by the port in decimal.
    static std::string FileName(uint16_t port);

    // Creates the folder and its missing parents with mode 0700 and narrows an own folder that is
    // wider to 0700. Throws IoException when the path is a symbolic link or not a folder, belongs
    // to another user, or cannot be created.
    explicit RestTokenFolder(std::filesystem::path path = DefaultPath());

    const std::filesystem::path& GetPath() const { return path; }

    // Replaces the port's file by one holding the token, mode 0600. Throws what AtomicFileWriter
    // throws. The token is written from the caller's buffer, with no copy in between.
    void Write(uint16_t port, std::string_view token) const;

    // The token of the port; none when there is no file. Throws IoException when the file is a
    // symbolic link, not a regular file, has further links, belongs to another user or cannot be
    // read.
    std::optional<std::string> Read(uint16_t port) const;

    // Removes the port's file; a missing file is no error. Throws IoException when it cannot be
    // removed.
    void Remove(uint16_t port) const;

private:
    std::filesystem::path path;
};
