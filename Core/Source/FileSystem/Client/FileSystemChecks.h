#pragma once

// The limit and access checks that the file system makes before it changes a file or opens one,
// each raising its error through THROW_EXCEPTION with the fixed message callers and the Python
// layer rely on. Pure functions of their arguments: the file system passes its limits, its
// settings and what it knows of the file.

#include "Common/FileSystem/FsEntry.h"
#include "ConfigManager/OptionalBoolean.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <cstdint>
#include <optional>
#include <vector>

class FileSystemChecks
{
public:
    // Throws FileTooBigException "File size limit exceeded." when `end` (the end of a write or a
    // new end of file) is at or above the file-size limit.
    static void CheckOffset(std::uint64_t end, std::uint64_t fileSizeLimit);

    // The end of a write of `length` bytes at `offset`. A range that runs past the largest
    // offset ends there instead of wrapping round to a small end, so it never passes
    // CheckOffset.
    static std::uint64_t WriteEnd(std::uint64_t offset, std::uint64_t length);

    // With `validate` on and a maximum attribute size known, throws
    // MaxAttributeSizeExceededException "Exceeded maximum allowed attribute size" for the first
    // attribute, in order, whose value is larger than the maximum; an attribute of exactly the
    // maximum passes.
    static void ValidateExtendedAttributes(const std::vector<FsEntry::Attrib>& attributes,
                                           bool validate,
                                           std::optional<std::uint64_t> maxAttributeSize);

    // Throws FileReadOnlyException "The file is read-only." when write access is asked of a
    // linked external file while the setting "ExternalFilesEnabled" has been set (enabled, or
    // disabled after having been enabled). Reading is always allowed.
    static void VerifyExternalFileAccess(Config::OptionalBoolean externalFilesEnabled,
                                         DesiredAccess::Type access, bool isLinkedExternalFile);
};
