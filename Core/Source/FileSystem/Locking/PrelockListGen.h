#pragma once

#include "Actors/ActorRef.h"
#include "Common/FileId/FileId.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Which further files a client-lock request to the hub takes along with the file it is for, so
// that a burst of related operations costs one request. The caller of a lock picks one of the
// generators below; the file-locking actor calls it on its own fiber and cuts the list to its
// own maximum.
namespace PrelockListGen {

// Ids to lock ahead, in pre-lock order.
using FilePrelockList = std::vector<FileId>;

// (file-system actor, file being locked) -> the files to lock with it.
using Func =
    std::function<FilePrelockList(const std::shared_ptr<ActorRefBase>& fileSystem, const FileId&)>;

// How many future file ids FutureFileIds asks for.
inline constexpr std::uint64_t FutureFileIdsCount = 100;

// The ready-made generators. They hold no state and may be shared by any number of callers.
// Those that ask the file system await a FileSystemInternal call from the running actor at the
// priority of the message it serves: outside a resumable actor they throw
// InternalErrorException "Async/Await call outside the context of a resumable actor.", and a
// failure of the file system reaches the caller unchanged, never a partial list.

// Always empty; sends nothing.
extern const Func NoPrelock;
// The file system's ListLockableSiblings of the file.
extern const Func LockableSiblings;
// The file system's GenerateFutureFileIds(FutureFileIdsCount); the file is ignored.
extern const Func FutureFileIds;
// The future file ids, then the file's lockable siblings; duplicates are kept.
extern const Func FutureFileIdsAndSiblings;

} // namespace PrelockListGen
