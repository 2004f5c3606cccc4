#pragma once

#include "Common/FileId/FileId.h"

#include <filesystem>
#include <string>
#include <vector>

// The copies of a conflict's losing side that are being made. A conflict on a file's record
// whose loser is kept gives that side's record to a source file of its own (no entry, no
// collection marker); a worker then writes the source's bytes into the new file's own objects,
// commits the new file's entry, and only then marks the losing root for collection and drops
// the source. Each copy is remembered here from before the resolution commits until the source
// is gone, so that a start after a kill carries it on instead of leaving the losing objects
// unmarked, or marked while the copy still reads them. The ids are chosen up front: a repeat
// finds what an earlier attempt made.
//
// Kept in a file of the filespace's state folder, one copy a line: the original's, the
// source's and the copy's id, separated by one space. The file exists only while it holds
// something. Not thread-safe: one owner, the file-system actor.
class PendingConflictedCopies
{
public:
    // The file's name in the state folder.
    static constexpr const char* FileName = "pending-conflicted-copies";

    struct Copy
    {
        FileId original;
        FileId source;
        FileId copy;
        bool operator==(const Copy&) const = default;
    };

    // Kept in memory only.
    PendingConflictedCopies() = default;
    // Over `file`, read at once (nothing when it does not exist). A line that is no copy is kept
    // as it is and written back with the rest: it may name a source whose objects nothing else
    // keeps. Throws IoException "Cannot read" naming the file and the system's error text when
    // it exists but cannot be read.
    explicit PendingConflictedCopies(std::filesystem::path file);

    const std::vector<Copy>& All() const { return copies; }
    // Adds the copy and rewrites the file. Throws the IoException of AtomicFileWriter when the
    // file cannot be written; the copy is then not added.
    void Add(const Copy& copy);
    // Removes the copy (by its source) and rewrites the file, or removes it once nothing is
    // left; throws as Add, the copy then staying.
    void Remove(const FileId& source);

    // The lines read that were no copy, each as "line <n>: <text>".
    const std::vector<std::string>& Unreadable() const { return unreadable; }

private:
    void Save(const std::vector<Copy>& kept) const;

    std::filesystem::path file;
    std::vector<Copy> copies;
    std::vector<std::string> keptLines;
    std::vector<std::string> unreadable;
};
