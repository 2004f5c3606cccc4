#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// What tiering knows of a file: the day of its last access (as the tiering-data builder counts
// days).
struct TieringData
{
    std::uint64_t lastAccessDay = 0;

    // "TieringData(lastAccessDay=<n>)".
    std::string ToString() const
    {
        return "TieringData(lastAccessDay=" + std::to_string(lastAccessDay) + ")";
    }

    friend bool operator==(const TieringData&, const TieringData&) = default;
};

// A file's metadata as stored: its size in bytes, its creation and update times and its tiering
// data.
struct FileMetadata
{
    std::uint64_t size = 0;
    std::uint64_t creationTime = 0;
    std::uint64_t updateTime = 0;
    TieringData tieringData;

    friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// "FileMetadata(size=<n>, creationTime=<n>, updateTime=<n>, TieringData(lastAccessDay=<n>))".
std::ostream& operator<<(std::ostream& stream, const FileMetadata& metadata);
