#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes. Throws std::filesystem::filesystem_error when it cannot be made.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();

    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Runs the program to its end with its output (standard output and error) written to
// `outputFile`; returns its exit status (-1 when it could not run or was killed).
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& outputFile);
