#pragma once

// What was done to which entry, as the file-system facade reports it for the audit trail.

#include "Common/FileId/FileId.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

struct AuditOperation
{
    // The kind of an audited operation; one byte in every record, so the values never change.
    enum class Type : std::uint8_t
    {
        FileCreate = 0,
        FileDelete = 1,
        FileRead = 2,
        FileWritten = 3,
        DirectoryCreate = 4,
        DirectoryDelete = 5,
        Move = 6,
        SymlinkCreate = 7,
        ExtendedAttributeSet = 8,
        ExtendedAttributeDelete = 9,
        Pin = 10,
        Unpin = 11,
        PreHydrate = 12,
    };

    // Each path is made absolute: "/" is put in front when it does not begin with one.
    AuditOperation(Type type, const FileId& fileId, std::string entryPath,
                   std::optional<std::string> targetPath);

    // Absolute filespace paths.
    std::string entryPath;
    // The other end of a move, the target of a link.
    std::optional<std::string> targetPath;
    FileId fileId;
    Type type;

    friend bool operator==(const AuditOperation&, const AuditOperation&) = default;
};

// The type's name ("FileRead", ...); "Unknown" for a value above 12.
std::ostream& operator<<(std::ostream& stream, AuditOperation::Type type);

// Whether a repeat of the operation may be dropped by the absorb store: reads, writes, extended
// attribute changes, pins and unpins (types 2, 3, 8, 9, 10, 11); never creations, deletions,
// moves, links or pre-hydrations, nor a value above 12.
bool IsAbsorbableOperation(AuditOperation::Type type);
