#pragma once

#include "Common/FileId/FileId.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

// The files whose whole-file write lock this node lost with its lease and has not been granted
// again. What the node wrote under such a lock was acknowledged, and may still meet what another
// node wrote under the lock since: kept in a file of the filespace's state folder, so that a
// restart in between does not forget it. The file holds one file id a line; it exists only while
// it holds something, so a folder without it reads as a node that lost nothing.
//
// Not thread-safe: one owner, the file-locking client.
class LostWriteLocks
{
public:
    // The file's name in the state folder.
    static constexpr const char* FileName = "lost-write-locks";

    // Kept in memory only.
    LostWriteLocks() = default;

    // Over `file`, whose ids are read at once (none when it does not exist). A line that is no
    // file id is kept as it is and written back with the rest: it may name a file whose data
    // would otherwise be left to collection. Throws IoException "Cannot read" naming the file
    // and the system's error text when it exists but cannot be read.
    explicit LostWriteLocks(std::filesystem::path file);

    bool Contains(const FileId& id) const { return ids.contains(id); }

    // Adds the ids and rewrites the file when one of them is new, or when an earlier write
    // failed. Throws the IoException of AtomicFileWriter when the file cannot be written; the
    // ids are kept in memory all the same and written with the next change.
    void Add(const std::vector<FileId>& added);
    // Removes the id and rewrites the file (removes it once nothing is left) when it was there;
    // throws as Add.
    void Remove(const FileId& id);

    // The lines of the file read that were not file ids, each as "line <n>: <text>".
    const std::vector<std::string>& Unreadable() const { return unreadable; }
    const std::filesystem::path& Path() const { return file; }

private:
    void Save();

    std::filesystem::path file;
    std::set<FileId> ids;
    // Lines read that were not file ids, written back as they were.
    std::vector<std::string> keptLines;
    std::vector<std::string> unreadable;
    bool unsaved = false;
};
