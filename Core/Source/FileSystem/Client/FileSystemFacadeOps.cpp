/*
 * Keeps one constant row per facade operation, saying under which code it is counted, how its path
 * is prepared, which audit restriction applies, what is traced and which event it posts. The
 * macros that open an operation fetch its row through FacadeOpRowOf, and the helpers called
 * afterwards take their decisions from it. The numeric value of FacadeOp is the index into the
 * table, so the order of the rows is a rule, tested at compile time. Separate lookups turn a
 * numeric code into its text or its category and accept numbers that belong to no code. Open alone
 * gets its restriction from a function of its arguments.
 */
#include "FileSystem/Client/FileSystemFacadeOps.h"

namespace FileSystemAspectsOpsLocal {

// The position is the numeric value of FacadeOpCode: index 0 gives "FILE_EXISTS", 12 "DIR" and 20
// "OTHER". A new code needs its text at the same position and a larger array size. No assertion
// here compares the order with the enumeration, so a text in the wrong place would compile and
// mislabel codes.
constexpr std::array<const char*, 21> codeTexts{
    "FILE_EXISTS", "OPEN",       "CLOSE", "CREATE", "READ",       "WRITE", "DELETE",
    "GET_INFO",    "MOVE",       "LOCK",  "LINK",   "SET_EOF",    "DIR",   "METADATA",
    "PERMISSIONS", "ATTRIBUTES", "FLUSH", "PIN",    "PREHYDRATE", "SYNC",  "OTHER"};

using Code = FacadeOpCode;
using Paths = FacadePathPreparation;
using Traced = FacadeTracedValues;
using Restrict = AuditRestrictType;
using Event = AuditOperation::Type;
// Its meaning depends on the column: no code in the second, no audit restriction in the fourth, no
// event in the sixth. A seventh value, given only by SetUpdateTimeById and SetUnixModeById, is the
// restriction for an entry named by id, which has no path to check.
constexpr std::nullopt_t none = std::nullopt;
// Marks operations that list their traced values themselves, in FACADE_OPERATION_TRACING. Opened
// with FACADE_OPERATION, such a row would trace the name only.
constexpr Traced own = Traced::OwnValues;

// In the order of FacadeOp.
constexpr std::array<FacadeOpRow, static_cast<std::size_t>(FacadeOp::Count)> rows{{
    {FacadeOp::GetEntry, Code::GET_INFO, Paths::JoinAndNfd, AuditRestrictType::Read,
     Traced::CallerPathAndFlags, none},
    {FacadeOp::GetEntryById, Code::GET_INFO, Paths::None, none, Traced::ContextIds, none},
    {FacadeOp::IsDirEmpty, Code::DIR, Paths::JoinAndNfd, AuditRestrictType::Read,
     Traced::CallerPath, none},
    {FacadeOp::FileExists, Code::FILE_EXISTS, Paths::JoinAndNfd, AuditRestrictType::Read,
     Traced::CallerPath, none},
    {FacadeOp::DirExists, Code::DIR, Paths::JoinAndNfd, AuditRestrictType::Read, Traced::CallerPath,
     none},
    {FacadeOp::GetPerformance, none, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::GetEntryPath, none, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::IsInSubtree, Code::PIN, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::GetEntryByIdOptionallyDecrypted, Code::GET_INFO, Paths::None, none, Traced::NameOnly,
     none},
    {FacadeOp::GetEntryWithParentIdHint, Code::GET_INFO, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::GetEntriesState, none, Paths::JoinOnly, none, Traced::NameOnly, none},
    {FacadeOp::IsExternalFile, Code::GET_INFO, Paths::Unchanged, none, Traced::NameOnly, none},
    // Open chooses its check by its arguments (FacadeOpenRestrict) and posts its event only when
    // it may create.
    {FacadeOp::Create, Code::CREATE, Paths::JoinAndNfd, Restrict::Create, own, Event::FileCreate},
    {FacadeOp::Open, Code::OPEN, Paths::JoinAndNfd, Restrict::Create, own, Event::FileCreate},
    {FacadeOp::Read, Code::READ, Paths::None, none, own, none},
    {FacadeOp::Write, Code::WRITE, Paths::None, none, own, none},
    {FacadeOp::Close, Code::CLOSE, Paths::None, none, own, none},
    {FacadeOp::SetEndOfFile, Code::SET_EOF, Paths::JoinAndNfd, Restrict::WriteAttributes, own,
     none},
    {FacadeOp::SetEndOfFileById, Code::SET_EOF, Paths::None, none, own, none},
    {FacadeOp::FlushAll, Code::FLUSH, Paths::None, none, own, none},
    {FacadeOp::Flush, Code::FLUSH, Paths::None, none, own, none},
    // Administrators may pin inside the audit directory, nobody may pre-hydrate there.
    {FacadeOp::Pin, Code::PIN, Paths::JoinAndNfd, Restrict::Pin, Traced::CallerPath, Event::Pin},
    {FacadeOp::Unpin, Code::PIN, Paths::JoinUnlessRootAndNfd, Restrict::Pin, Traced::CallerPath,
     Event::Unpin},
    {FacadeOp::IsPinned, Code::PIN, Paths::JoinAndNfd, Restrict::Pin, Traced::CallerPath, none},
    {FacadeOp::GetPinnedRootIds, Code::PIN, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::PreHydrate, Code::PREHYDRATE, Paths::JoinAndNfd, Restrict::PreHydrate,
     Traced::NameOnly, Event::PreHydrate},
    {FacadeOp::GetPinnedRootsInfo, Code::PIN, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::GetPreHydrationRoots, Code::PREHYDRATE, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::LockByteRange, Code::LOCK, Paths::None, none, own, none},
    {FacadeOp::UnlockByteRange, Code::LOCK, Paths::None, none, own, none},
    // The link's target is checked with the link path as its second path.
    {FacadeOp::CreateLink, Code::LINK, Paths::JoinAndNfd, Restrict::CreateLink, own,
     Event::SymlinkCreate},
    {FacadeOp::ReadLink, Code::LINK, Paths::JoinAndNfd, Restrict::Read, own, none},
    {FacadeOp::Delete, Code::DELETE, Paths::JoinAndNfd, Restrict::Delete, own, Event::FileDelete},
    {FacadeOp::ValidateDelete, Code::DELETE, Paths::JoinAndNfd, Restrict::Delete, own, none},
    {FacadeOp::Move, Code::MOVE, Paths::JoinAndNfd, Restrict::Move, own, Event::Move},
    {FacadeOp::CreateDir, Code::DIR, Paths::JoinAndNfd, Restrict::Create, own,
     Event::DirectoryCreate},
    {FacadeOp::DeleteDir, Code::DIR, Paths::JoinAndNfd, Restrict::Delete, own,
     Event::DirectoryDelete},
    {FacadeOp::ReadDir, Code::DIR, Paths::JoinAndNfd, Restrict::Read, Traced::CallerPath, none},
    {FacadeOp::ReadDirPartial, Code::DIR, Paths::JoinAndNfd, Restrict::Read, Traced::CallerPath,
     none},
    {FacadeOp::GetSize, Code::METADATA, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::GetLimits, Code::OTHER, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::GetParams, Code::OTHER, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::GetStatistics, Code::OTHER, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::SyncAll, Code::SYNC, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::Sync, Code::SYNC, Paths::None, none, own, none},
    {FacadeOp::SyncFolder, Code::SYNC, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::SuspendSync, Code::SYNC, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::ResumeSync, Code::SYNC, Paths::None, none, Traced::NameOnly, none},
    {FacadeOp::GetRemoteUploadState, none, Paths::JoinAndNfd, none, Traced::NameOnly, none},
    // The audit trail's time stamps are part of the record: refused inside for everyone.
    {FacadeOp::SetUpdateTime, Code::METADATA, Paths::JoinAndNfd, Restrict::WriteAttributes, own,
     none},
    {FacadeOp::SetUpdateTimeById, Code::METADATA, Paths::None, none, own, none,
     Restrict::WriteAttributes},
    {FacadeOp::SetUnixOwner, Code::PERMISSIONS, Paths::JoinAndNfd, Restrict::WriteAttributes, own,
     none},
    {FacadeOp::SetUnixMode, Code::PERMISSIONS, Paths::JoinAndNfd, Restrict::WriteAttributes, own,
     none},
    {FacadeOp::SetUnixModeById, Code::PERMISSIONS, Paths::None, none, own, none,
     Restrict::WriteAttributes},
    {FacadeOp::ListAttributes, Code::ATTRIBUTES, Paths::JoinAndNfd, Restrict::ReadAttributes,
     Traced::CallerPath, none},
    {FacadeOp::ListAttributesById, Code::ATTRIBUTES, Paths::None, none, own, none},
    {FacadeOp::GetAttribute, Code::ATTRIBUTES, Paths::JoinAndNfd, Restrict::ReadAttributes, own,
     none},
    // The system's own attributes (a name beginning with "$") post no event.
    {FacadeOp::SetAttribute, Code::ATTRIBUTES, Paths::JoinAndNfd, Restrict::WriteAttributes, own,
     Event::ExtendedAttributeSet},
    {FacadeOp::ValidateRemoveAttribute, Code::ATTRIBUTES, Paths::JoinAndNfd,
     Restrict::WriteAttributes, Traced::CallerPath, none},
    {FacadeOp::RemoveAttribute, Code::ATTRIBUTES, Paths::JoinAndNfd, Restrict::WriteAttributes, own,
     Event::ExtendedAttributeDelete},
    // A direct link would hand the audit trail out past the facade: refused inside for everyone.
    {FacadeOp::GetDirectLink, none, Paths::JoinAndNfd, Restrict::GetDirectLink, Traced::CallerPath,
     none},
    // The external-file operations leave no trace: their arguments (URLs among them) may carry
    // signatures. Who may create them is the actor's check.
    {FacadeOp::CreateSingleObjectFile, Code::CREATE, Paths::JoinAndNfd, none, Traced::Untraced,
     none},
    {FacadeOp::GetExternalFileInfo, Code::GET_INFO, Paths::JoinAndNfd, none, Traced::Untraced,
     none},
    {FacadeOp::CreateHttpFile, Code::CREATE, Paths::JoinAndNfd, none, Traced::Untraced, none},
    {FacadeOp::UpdateHttpFileUrl, Code::METADATA, Paths::JoinAndNfd, none, Traced::Untraced, none},
}};

// Compares each row's op with its index. If the rows of Read and Write were swapped, the index of
// Read would hold Write and the result would be false. A row forgotten in the middle moves the
// later ones down by one and is caught in the same way.
constexpr bool RowsInOrder()
{
    for (std::size_t index = 0; index < rows.size(); ++index)
    {
        if (static_cast<std::size_t>(rows[index].op) != index)
        {
            return false;
        }
    }
    return true;
}
// FacadeOpRowOf does not look at the op of the row it returns. Without this assertion a misplaced
// row would silently give an operation the restriction, code and event of another.
static_assert(RowsInOrder(), "the rows follow the order of FacadeOp");

} // namespace FileSystemAspectsOpsLocal

// Takes a plain number, so a value outside the enumeration is allowed: 20 gives "OTHER", 21 and
// above "<unknown>". The result is a string literal: it is never null, stays valid for the whole
// run and must not be freed.
const char* FacadeOpCodeText(std::uint32_t code)
{
    return code < FileSystemAspectsOpsLocal::codeTexts.size()
               ? FileSystemAspectsOpsLocal::codeTexts[code]
               : "<unknown>";
}

// Folds the codes into fewer categories. Eight codes have their own; the rest, such as CLOSE, DIR
// and SYNC, share Other. Creating a directory therefore counts as Other and not as Create, because
// its row has the code DIR.
FacadeOpCategory FacadeOpCategoryOf(std::uint32_t code)
{
    switch (static_cast<FacadeOpCode>(code))
    {
    case FacadeOpCode::OPEN:
        return FacadeOpCategory::Open;
    case FacadeOpCode::CREATE:
        return FacadeOpCategory::Create;
    case FacadeOpCode::READ:
        return FacadeOpCategory::Read;
    case FacadeOpCode::WRITE:
        return FacadeOpCategory::Write;
    case FacadeOpCode::DELETE:
        return FacadeOpCategory::Delete;
    case FacadeOpCode::GET_INFO:
        return FacadeOpCategory::GetInfo;
    case FacadeOpCode::MOVE:
        return FacadeOpCategory::Move;
    case FacadeOpCode::LOCK:
        return FacadeOpCategory::Lock;
    // Also takes numbers that match no code, so each input yields a category. A newly added code
    // lands here without a compiler warning until it gets its own case.
    default:
        return FacadeOpCategory::Other;
    }
}

// The reference points into the constant table and stays valid for the whole run, so the macros
// can keep it as row.
const FacadeOpRow& FacadeOpRowOf(FacadeOp op)
{
    // at() throws std::out_of_range for FacadeOp::Count or anything above it, where plain indexing
    // would read past the table.
    return FileSystemAspectsOpsLocal::rows.at(static_cast<std::size_t>(op));
}

// Picks the audit restriction for Open, strictest intent first: creation, then writing, then
// reading. The order matters when several apply: an open with Write access and createIfMissing
// gives Create, not WriteAttributes.
AuditRestrictType FacadeOpenRestrict(DesiredAccess::Type access, bool createIfMissing)
{
    if (createIfMissing)
    {
        // Read from the table, so the row of Open stays the one place that names it. The
        // dereference needs that row to hold a restriction: none there would make this undefined.
        return *FacadeOpRowOf(FacadeOp::Open).restrict;
    }
    // Either bit is enough: ParentWrite without Write already counts as writing, whatever other
    // bits are set.
    if ((access & (DesiredAccess::Write | DesiredAccess::ParentWrite)) != 0)
    {
        return AuditRestrictType::WriteAttributes;
    }
    // What is left has neither write bit, an access of 0 included, and is checked as a read.
    return AuditRestrictType::Read;
}
