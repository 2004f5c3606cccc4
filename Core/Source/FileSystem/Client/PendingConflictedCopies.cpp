/*
 * Keeps the pending copies in memory and mirrors them to a line file. The constructor parses the
 * file once; Add and Remove each build a changed list, save it, and only then make it the current
 * one, so a failed write leaves memory as it was.
 */
#include "FileSystem/Client/PendingConflictedCopies.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSystem/LineListFile.h"

#include <exception>
#include <sstream>
#include <string>
#include <utility>

namespace PendingConflictedCopiesLocal {

PendingConflictedCopies::Copy ParseCopy(const std::string& line)
{
    std::istringstream fields(line);
    std::string original;
    std::string source;
    std::string copy;
    std::string extra;
    // Exactly three fields pass: with two the first read fails, with four the read into `extra`
    // succeeds, and both cases throw.
    if (!(fields >> original >> source >> copy) || (fields >> extra))
    {
        THROW_EXCEPTION(InvalidArgumentException("Not a pending copy"), line);
    }
    return {FileId::FromString(original), FileId::FromString(source), FileId::FromString(copy)};
}

} // namespace PendingConflictedCopiesLocal

PendingConflictedCopies::PendingConflictedCopies(std::filesystem::path path)
    : file(std::move(path))
{
    LineListFile::ReadEach(
        file,
        [this](const std::string& line) {
            copies.push_back(PendingConflictedCopiesLocal::ParseCopy(line));
        },
        keptLines, unreadable);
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
    // Drops every record with this source; when none matches, the file is not rewritten.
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
    std::vector<std::string> lines;
    for (const Copy& copy : kept)
    {
        lines.push_back(copy.original.ToString() + ' ' + copy.source.ToString() + ' ' +
                        copy.copy.ToString());
    }
    // These go after the copies, wherever they stood when read, and keep the file from becoming
    // empty when no copy is left.
    lines.insert(lines.end(), keptLines.begin(), keptLines.end());
    LineListFile::Write(file, lines);
}
