#include "FileSystem/Client/PendingConflictedCopies.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/AtomicFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace {

PendingConflictedCopies::Copy ParseCopy(const std::string& line)
{
    std::istringstream fields(line);
    std::string original;
    std::string source;
    std::string copy;
    std::string extra;
    if (!(fields >> original >> source >> copy) || (fields >> extra))
    {
        THROW_EXCEPTION(InvalidArgumentException("Not a pending copy"), line);
    }
    return {FileId::FromString(original), FileId::FromString(source), FileId::FromString(copy)};
}

} // namespace

PendingConflictedCopies::PendingConflictedCopies(std::filesystem::path path)
    : file(std::move(path))
{
    std::ifstream stream(file);
    if (!stream)
    {
        const int error = errno;
        std::error_code status;
        if (!std::filesystem::exists(file, status) && !status)
        {
            return;
        }
        THROW_EXCEPTION(IoException(), "Cannot read", file.string(), std::strerror(error));
    }
    std::string line;
    for (std::size_t number = 1; std::getline(stream, line); ++number)
    {
        if (line.empty())
        {
            continue;
        }
        try
        {
            copies.push_back(ParseCopy(line));
        }
        catch (const std::exception&)
        {
            keptLines.push_back(line);
            unreadable.push_back("line " + std::to_string(number) + ": " + line);
        }
    }
    if (stream.bad())
    {
        const int error = errno;
        THROW_EXCEPTION(IoException(), "Cannot read", file.string(), std::strerror(error));
    }
}

void PendingConflictedCopies::Add(const Copy& copy)
{
    std::vector<Copy> kept = copies;
    kept.push_back(copy);
    Save(kept);
    copies = std::move(kept);
}

void PendingConflictedCopies::Remove(const FileId& source)
{
    std::vector<Copy> kept = copies;
    std::erase_if(kept, [&](const Copy& copy) { return copy.source == source; });
    if (kept.size() == copies.size())
    {
        return;
    }
    Save(kept);
    copies = std::move(kept);
}

void PendingConflictedCopies::Save(const std::vector<Copy>& kept) const
{
    if (file.empty())
    {
        return;
    }
    if (kept.empty() && keptLines.empty())
    {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error)
        {
            THROW_EXCEPTION(IoException(), "Cannot remove", file.string(), error.message());
        }
        return;
    }
    std::ostringstream content;
    for (const Copy& copy : kept)
    {
        content << copy.original.ToString() << ' ' << copy.source.ToString() << ' '
                << copy.copy.ToString() << '\n';
    }
    for (const std::string& line : keptLines)
    {
        content << line << '\n';
    }
    AtomicFileWriter::WriteFile(file, content.str());
}
