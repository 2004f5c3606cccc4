#include "FileSystem/Locking/LostWriteLocks.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/AtomicFileWriter.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

LostWriteLocks::LostWriteLocks(std::filesystem::path path)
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
            ids.insert(FileId::FromString(line));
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

void LostWriteLocks::Add(const std::vector<FileId>& added)
{
    for (const FileId& id : added)
    {
        unsaved = ids.insert(id).second || unsaved;
    }
    if (unsaved)
    {
        Save();
    }
}

void LostWriteLocks::Remove(const FileId& id)
{
    unsaved = ids.erase(id) != 0 || unsaved;
    if (unsaved)
    {
        Save();
    }
}

void LostWriteLocks::Save()
{
    if (file.empty())
    {
        unsaved = false;
        return;
    }
    if (ids.empty() && keptLines.empty())
    {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error)
        {
            THROW_EXCEPTION(IoException(), "Cannot remove", file.string(), error.message());
        }
        unsaved = false;
        return;
    }
    std::ostringstream content;
    for (const FileId& id : ids)
    {
        content << id.ToString() << '\n';
    }
    for (const std::string& line : keptLines)
    {
        content << line << '\n';
    }
    AtomicFileWriter::WriteFile(file, content.str());
    unsaved = false;
}
