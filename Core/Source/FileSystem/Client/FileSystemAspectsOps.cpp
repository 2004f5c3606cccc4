#include "FileSystem/Client/FileSystemAspectsOps.h"

namespace FileSystemAspectsOpsLocal {

constexpr std::array<const char*, 21> codeTexts{
    "FILE_EXISTS", "OPEN",       "CLOSE", "CREATE", "READ",       "WRITE", "DELETE",
    "GET_INFO",    "MOVE",       "LOCK",  "LINK",   "SET_EOF",    "DIR",   "METADATA",
    "PERMISSIONS", "ATTRIBUTES", "FLUSH", "PIN",    "PREHYDRATE", "SYNC",  "OTHER"};

using Code = FacadeOpCode;
using Paths = FacadePathPreparation;
using Traced = FacadeTracedValues;
constexpr std::nullopt_t none = std::nullopt;

// In the order of FacadeOp.
const std::array<FacadeOpRow, static_cast<std::size_t>(FacadeOp::Count)> rows{{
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
}};

} // namespace FileSystemAspectsOpsLocal

const char* FacadeOpCodeText(std::uint32_t code)
{
    return code < FileSystemAspectsOpsLocal::codeTexts.size()
               ? FileSystemAspectsOpsLocal::codeTexts[code]
               : "<unknown>";
}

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
    default:
        return FacadeOpCategory::Other;
    }
}

const FacadeOpRow& FacadeOpRowOf(FacadeOp op)
{
    return FileSystemAspectsOpsLocal::rows.at(static_cast<std::size_t>(op));
}
