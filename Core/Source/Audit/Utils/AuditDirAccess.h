#pragma once

// The audit directory ".zelto_audit" directly under the filespace root holds the audit trail.
// This file owns its identity (path, reserved id, the reserved-entry record that gives the
// created directory that id, the presence test) and the rule that keeps it out of reach of the
// filespace's users: for each kind of operation (AuditRestrictType), whether an administrator and
// whether anyone else may perform it on the directory or below it. A refusal throws
// AuthorizationException "Authorization exception." before anything reaches the file-system
// actor. Administrators may look inside (look up, list, read attributes, pin) and delete files
// there, not the directory itself; nobody may create, change, move, link, pre-hydrate or get
// direct links there; other users may not touch it and do not see it in listings.
//
// Paths are compared after FsUtils::NormalizePath and without regard to letter case: the first
// element must be ".zelto_audit" itself (".zelto_audit_old" and "docs/.zelto_audit" are ordinary
// paths).
//
// Stateless; the path and id forms run on any thread. The Await functions call the file-system
// actor through CallActor: on an actor's fiber they suspend it, elsewhere they block the thread.

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"
#include "Common/FileSystem/FsEntry.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The audit directory's path relative to the filespace root: one element, no separator.
inline const boost::filesystem::path AuditDirPath(".zelto_audit");

// The kind of operation an audit-directory check is made for. Inside: the checked path or entry
// is the audit directory or lies below it.
enum class AuditRestrictType : std::uint32_t
{
    // Create, CreateDir, Open when it may create, external-file creation: refused inside.
    Create = 0,
    // Lookups, listings, existence tests: administrators pass, others refused inside.
    Read = 1,
    // Listing and reading attributes: as Read.
    ReadAttributes = 2,
    // Changing attributes, Unix owner and mode: refused inside.
    WriteAttributes = 3,
    // Refused inside.
    GetDirectLink = 4,
    // Pin, Unpin, IsPinned: as Read.
    Pin = 5,
    // Refused inside.
    PreHydrate = 6,
    // Both paths (source, destination): refused when either is inside.
    Move = 7,
    // Both paths (the link's target text, the link's own path): refused when either is inside.
    CreateLink = 8,
    // Administrators are refused the directory itself only, others anything inside.
    Delete = 9,
    // Any value above 9 restricts nothing.
};

// Whether the audit directory exists with its reserved id.
enum class AuditDirCreationStatus : std::uint32_t
{
    // A directory ".zelto_audit" exists at the root with id FileId::AuditDir().
    Present = 0,
    // An entry of that name exists at the root with another id (for example a user's folder).
    InvalidId = 1,
    // No directory of that name exists at the root.
    Missing = 2,
};

// An entry that the file-system actor's id generator gives a reserved id: the entry created
// under `name` directly in `parentId` receives `id` instead of a new one.
struct ReservedEntry
{
    FileId parentId;
    std::string name;
    FileId id;

    friend bool operator==(const ReservedEntry&, const ReservedEntry&) = default;
};

// Whether the checked entry is the audit directory itself, and whether it is inside it.
using IsAuditDirFunc = std::function<bool()>;
using IsInsideAuditDirFunc = std::function<bool()>;

// True when the normalised path is ".zelto_audit" (any letter case).
bool IsAuditDirPath(const boost::filesystem::path& path);

// True when the normalised path's first element is ".zelto_audit" (any letter case): the
// directory itself and everything below it; not the root.
bool IsInsideAuditDirPath(const boost::filesystem::path& path);

// The rule shared by the path and id forms. Calls each predicate only where the rule needs it,
// at most once. Move and CreateLink pass here (their forms decide before).
void CheckAuditDirAccessCommon(AuditRestrictType type, bool isAdmin, const IsAuditDirFunc& isDir,
                               const IsInsideAuditDirFunc& isInside);

// Throws AuthorizationException when the operation of `type` may not touch `path` (and, for
// Move and CreateLink, `secondPath`). The second path is consulted only by Move and CreateLink.
void CheckAuditDirAccess(AuditRestrictType type, bool isAdmin, const boost::filesystem::path& path,
                         const std::optional<boost::filesystem::path>& secondPath = std::nullopt);

// The id form: `isInside` tells whether the entry lies inside (empty: treated as outside); the
// directory itself is the entry whose id is FileId::AuditDir(). Throws AuthorizationException on
// refusal and NotImplementedException "This operation is not implemented." for Move and
// CreateLink.
void CheckAuditDirAccessById(const std::optional<bool>& isInside, AuditRestrictType type,
                             bool isAdmin, const FileId& id);

// Asks the file-system actor whether the entry lies inside the audit directory
// (FileSystemControl::GetAccessData at priority 0); an absent answer means no. The actor's
// exceptions pass unchanged.
bool AwaitIsInsideAuditDir(const ActorRef& fileSystem, const FileId& id);

// AwaitIsInsideAuditDir first (for every type), then CheckAuditDirAccessById with its answer;
// Move and CreateLink throw NotImplementedException once the actor has answered.
void AwaitCheckAuditDirAccessById(const ActorRef& fileSystem, AuditRestrictType type, bool isAdmin,
                                  const FileId& id);

// Removes the audit directory (the entries whose id is FileId::AuditDir()) from a listing,
// keeping the order of the others.
void RemoveAuditDirEntry(std::vector<FsEntry>& entries);

// The record that makes the file-system actor give the directory created as ".zelto_audit"
// under the root the id FileId::AuditDir().
ReservedEntry MakeAuditDirReservedEntry();

// Missing when the file-system actor says no directory ".zelto_audit" exists; otherwise Present
// when its id is FileId::AuditDir(), else InvalidId. The actor's exceptions pass unchanged.
AuditDirCreationStatus AwaitGetAuditDirCreationStatus(const ActorRef& fileSystem);
