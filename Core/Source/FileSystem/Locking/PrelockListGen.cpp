#include "FileSystem/Locking/PrelockListGen.h"

#include "Actors/Actor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Client/Interfaces/FileSystemInternal.h"

namespace PrelockListGenLocal {

// Awaits the file system's answer on the running actor's fiber at the priority of the message it
// serves. An empty reference would have nowhere to send to: a locking actor that runs a
// generator before it was given the file system gets an error, not a crash.
template <typename Method, typename... Args>
PrelockListGen::FilePrelockList AskFileSystem(const std::shared_ptr<ActorRefBase>& fileSystem,
                                              Method method, const Args&... args)
{
    if (!fileSystem)
    {
        THROW_EXCEPTION(InvalidArgumentException("No file-system actor to list pre-locks from."));
    }
    return Actor::AwaitCallAtCurrentPriority(fileSystem, method, args...);
}

} // namespace PrelockListGenLocal

namespace PrelockListGen {

const Func NoPrelock = [](const std::shared_ptr<ActorRefBase>&, const FileId&) {
    return FilePrelockList();
};

const Func LockableSiblings = [](const std::shared_ptr<ActorRefBase>& fileSystem,
                                 const FileId& id) {
    return PrelockListGenLocal::AskFileSystem(fileSystem, &FileSystemInternal::ListLockableSiblings,
                                              id);
};

const Func FutureFileIds = [](const std::shared_ptr<ActorRefBase>& fileSystem, const FileId&) {
    return PrelockListGenLocal::AskFileSystem(
        fileSystem, &FileSystemInternal::GenerateFutureFileIds, FutureFileIdsCount);
};

const Func FutureFileIdsAndSiblings = [](const std::shared_ptr<ActorRefBase>& fileSystem,
                                         const FileId& id) {
    FilePrelockList ids = PrelockListGenLocal::AskFileSystem(
        fileSystem, &FileSystemInternal::GenerateFutureFileIds, FutureFileIdsCount);
    const FilePrelockList siblings = PrelockListGenLocal::AskFileSystem(
        fileSystem, &FileSystemInternal::ListLockableSiblings, id);
    ids.insert(ids.end(), siblings.begin(), siblings.end());
    return ids;
};

} // namespace PrelockListGen
