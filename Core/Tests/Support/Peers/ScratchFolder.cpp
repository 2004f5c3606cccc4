/*
 * Ties a uniquely named temporary folder to an object's lifetime, and runs a program to its end
 * with its output in a file.
 */
#include "Support/Peers/ScratchFolder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

extern char** environ;

ScratchFolder::ScratchFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "zt-peer-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` must be writable and holds the real name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
    {
        throw std::filesystem::filesystem_error("mkdtemp failed", pattern,
                                                std::error_code(errno, std::generic_category()));
    }
    m_path = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // The overload with an error code reports failure without a filesystem_error, which would end
    // the process if it left a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Comes after the open above, so both streams share one file offset and do not overwrite each
    // other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawnp wants writable strings and a null pointer at the end of the array; the copies
    // must outlive the call.
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers;
    for (auto& argument : copies)
    {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    pid_t pid = -1;
    const int result =
        ::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0)
    {
        return -1;
    }
    int status = 0;
    // A program killed by a signal has no exit status, so it yields -1.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    {
        return -1;
    }
    return WEXITSTATUS(status);
}
