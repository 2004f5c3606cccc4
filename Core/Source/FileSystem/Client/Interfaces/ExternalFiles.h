#pragma once

// External files: entries whose data lives in one object of a data store, or behind a URL.
// Every implementation keeps this order.

#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <optional>
#include <string>

// Described with the operations that produce it.
struct ExternalFileInfo;

class ExternalFiles
{
public:
    using path = boost::filesystem::path;

    virtual ~ExternalFiles() = default;

    virtual FileHandle
    CreateSingleObjectFile(const path& filePath, const std::string& dataStoreName,
                           const std::string& objectId,
                           const std::optional<SingleObjectFileMetadata>& metadata) = 0;
    virtual ExternalFileInfo GetExternalFileInfo(const path& filePath) = 0;
    virtual FileHandle CreateHttpFile(const path& filePath, const std::string& url,
                                      const std::optional<std::uint64_t>& size) = 0;
    virtual void UpdateHttpFileUrl(const path& filePath, const std::string& url,
                                   const std::optional<std::uint64_t>& size) = 0;
};
