#pragma once

#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"
#include "Metadata/FileAttributeRecords.h"

#include <cstdint>

class FileAttributeManager;

// The host-platform side of the file-system actor's entries: the Unix owner and mode that a
// filespace does not hold of its own, kept as two hidden extended attributes of each entry and
// defaulted when absent, and any further attributes the platform reports.
//
// "$zr.g" holds the mode as element 0 (uint32) of a tuple, written with visibility -2; it is
// absent while the mode is the default of the entry's kind. "$zr.c" holds the user and group
// ids as elements 0 and 1 (uint32, or the Empty element for "not set"), written with visibility
// 1, that is private to the writing node; it is absent while the owner is the local user. Later
// elements of either tuple are kept as stored.
//
// Used only on the file-system actor's fiber; the attribute manager is not owned and must
// outlive the helper. Exceptions of the attribute manager pass through unchanged.
class FsPlatformHelperBase
{
public:
    static constexpr const char* ModeAttribute = "$zr.g";
    static constexpr const char* OwnerAttribute = "$zr.c";
    // An owner id that a setter leaves as it is, and that a stored owner reads as the default.
    static constexpr std::uint32_t Unchanged = 0xFFFFFFFF;

    explicit FsPlatformHelperBase(FileAttributeManager* attributes)
        : attributes(attributes)
    {}
    virtual ~FsPlatformHelperBase() = default;

    FsPlatformHelperBase(const FsPlatformHelperBase&) = delete;
    FsPlatformHelperBase& operator=(const FsPlatformHelperBase&) = delete;

    // Fills the entry's Unix owner and Unix mode; from `readAhead` instead of reads of their own
    // when it was read with the entry (ReadAheadNames).
    virtual void GetUnixPermissions(FsEntry& entry,
                                    const NamedAttributeRecords* readAhead = nullptr) const = 0;
    // The attributes whose records GetUnixPermissions takes from a read ahead.
    static NamedAttributeRecords ReadAheadNames();

    // Stores `mode` for the entry; the kind comes from its file-type bits (0x4000 directory,
    // 0xA000 link, 0x8000 file, else none). Nothing is written when the mode already reads as
    // `mode`; the attribute is removed when `mode` is the kind's default and it held nothing
    // else.
    virtual void SetUnixMode(const LinkId& linkId, const FileId& fileId, std::uint32_t mode) const;

    // Stores the owner for the entry, an id of Unchanged keeping the current one. Nothing is
    // written when nothing changes; going back to the local user removes the attribute (or marks
    // both ids "not set" when it holds further elements).
    virtual void SetUnixOwner(const LinkId& linkId, const FileId& fileId,
                              const UnixPermissions::Owner& owner) const;

    // Further attributes of the platform: none on this one.
    virtual void FillPlatformAttributes(FsEntry& entry) const;

    // The default mode of a kind: file 0100644, directory 040755, link 0120777, other 0777.
    static std::uint32_t DefaultMode(FsEntry::Type type);
    // The process's user and group ids, read once when the module is loaded.
    static const UnixPermissions::Owner& DefaultOwner();

protected:
    // The mode of the entry as stored, or the default of `type`. Read from `readAhead` when it
    // was read.
    std::uint32_t ReadMode(const LinkId& linkId, const FileId& fileId, FsEntry::Type type,
                           const NamedAttributeRecords* readAhead = nullptr) const;
    // The owner of the entry as this node sees it, defaults filled in; `readAhead` as for
    // ReadMode.
    UnixPermissions::Owner ReadOwner(const LinkId& linkId, const FileId& fileId,
                                     const NamedAttributeRecords* readAhead = nullptr) const;

    FileAttributeManager* attributes;
};
