#pragma once

#include "Metadata/FileMetadata.h"

#include <cstdint>
#include <iosfwd>
#include <string>

// One change of a file's metadata, made by the file store for every write, extension,
// truncation and time update. It travels serialised inside the blocks of the change (their
// "metadata" entry), so its serialised form is stored data that must stay readable. A plain value.
struct FileMetadataOperation
{
    // Both times now (one reading of the clock), sizes 0, default tiering data, no truncation.
    FileMetadataOperation();
    // Note the order: the creation time comes first. `truncate` is false; a truncation sets it on
    // the finished value.
    FileMetadataOperation(std::uint64_t createTime, std::uint64_t updateTime,
                          std::uint64_t blockSize, std::uint64_t fileSize,
                          const TieringData& tieringData);

    // The 57-byte stored form: (uint64 marker all ones, 24 bytes blockSize createTime updateTime,
    // uint64 fileSize, (uint64 lastAccessDay)). Throws AssertionFailedException for a truncation,
    // which never travels inside a block.
    std::string Serialize() const;

    // Reads the current form and the two older ones: (marker, 24 bytes), where fileSize is
    // blockSize, and (marker, 24 bytes, fileSize), both with default tiering data. The marker is
    // not read; `truncate` is false. Throws KeyValueParseException when the bytes hold fewer than
    // two elements, element 1 is not 24 bytes, or element 2 or 3 is not of its kind.
    static FileMetadataOperation Deserialize(const std::string& serialized);

    // The global record follows blockSize, and shrinks only by a truncation.
    void ApplyToGlobal(FileMetadata& global) const;
    // A local record follows fileSize and never shrinks. REQUIRES: not a truncation.
    void ApplyToLocal(FileMetadata& local) const;

    // "FileMetadataOperation(updateTime=<n>, createTime=<n>, blockSize=<n>, fileSize=<n>,
    // truncate=<0|1>, TieringData(lastAccessDay=<n>))".
    void Print(std::ostream& stream) const;

    std::uint64_t updateTime = 0;
    std::uint64_t createTime = 0;
    // The size as far as the blocks of this change reach; the global size follows it.
    std::uint64_t blockSize = 0;
    // The logical size after the change; a local size follows it.
    std::uint64_t fileSize = 0;
    TieringData tieringData;
    bool truncate = false;
};

std::ostream& operator<<(std::ostream& stream, const FileMetadataOperation& operation);
