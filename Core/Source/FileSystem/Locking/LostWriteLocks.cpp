/*
 * Keeps a set of file ids in step with a line-per-id file, rewriting the whole file on a change.
 */
#include "FileSystem/Locking/LostWriteLocks.h"

#include "Common/FileSystem/LineListFile.h"

#include <exception>
#include <string>
#include <utility>

LostWriteLocks::LostWriteLocks(std::filesystem::path path)
    : file(std::move(path))
{
    LineListFile::ReadEach(
        file, [this](const std::string& line) { ids.insert(FileId::FromString(line)); }, keptLines,
        unreadable);
}

void LostWriteLocks::Add(const std::vector<FileId>& added)
{
    for (const FileId& id : added)
    {
        // The insert stands first because || stops early: with the operands swapped, ids after the
        // first new one would be skipped.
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
    if (!file.empty())
    {
        std::vector<std::string> lines;
        for (const FileId& id : ids)
        {
            lines.push_back(id.ToString());
        }
        lines.insert(lines.end(), keptLines.begin(), keptLines.end());
        LineListFile::Write(file, lines);
    }
    // Reached only when the write did not throw; otherwise the flag stays set and the next Add or
    // Remove retries.
    unsaved = false;
}
