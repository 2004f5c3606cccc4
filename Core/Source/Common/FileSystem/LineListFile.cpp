/*
 * Treats a missing file and an empty list as the same state in both directions. Reading reports
 * absence as no lines and other failures as an exception; writing joins the lines into one text,
 * so AtomicFileWriter replaces the content in a single call.
 */
#include "Common/FileSystem/LineListFile.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/AtomicFileWriter.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace LineListFile {

std::vector<std::pair<std::size_t, std::string>> Read(const std::filesystem::path& file)
{
    std::vector<std::pair<std::size_t, std::string>> lines;
    std::ifstream stream(file);
    if (!stream)
    {
        // Saved first, because the exists call below may overwrite errno.
        const int error = errno;
        std::error_code status;
        if (!std::filesystem::exists(file, status) && !status)
        {
            return lines;
        }
        THROW_EXCEPTION(IoException(), "Cannot read", file.string(), std::strerror(error));
    }
    std::string line;
    // Empty lines are skipped but still counted: "a", "", "b" gives (1, "a") and (3, "b").
    for (std::size_t number = 1; std::getline(stream, line); ++number)
    {
        if (!line.empty())
        {
            lines.emplace_back(number, line);
        }
    }
    if (stream.bad())
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot read", file.string(), std::strerror(error));
    }
    return lines;
}

void Write(const std::filesystem::path& file, const std::vector<std::string>& lines)
{
    if (lines.empty())
    {
        std::error_code error;
        // Removing a file that is already absent sets no error, so writing an empty list twice
        // succeeds.
        std::filesystem::remove(file, error);
        if (error)
        {
            THROW_EXCEPTION(IoException(), "Cannot remove", file.string(), error.message());
        }
        return;
    }
    std::string content;
    for (const std::string& line : lines)
    {
        content += line;
        content += '\n';
    }
    AtomicFileWriter::WriteFile(file, content);
}

} // namespace LineListFile
