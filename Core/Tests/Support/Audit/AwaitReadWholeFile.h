#pragma once

// The whole content of a file, read through the file-system actor from inside another actor, in
// chunks of `chunkSize` bytes (the audit directory's files too, which the facade keeps from its
// users).

#include "Actors/CallActor.h"
#include "Audit/Utils/AuditFsHelpers.h"
#include "Common/Buffers/MutableBuffer.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"

#include <boost/filesystem/path.hpp>

#include <string>

inline std::string AwaitReadWholeFile(const ActorRef& fileSystem,
                                      const boost::filesystem::path& file,
                                      std::size_t chunkSize = 65536)
{
    std::string content;
    const FileHandle handle = AwaitOpenForRead(fileSystem, file);
    MutableBuffer buffer(chunkSize);
    for (;;)
    {
        const std::size_t count =
            CallActor(0, fileSystem, &FileSystem::Read, FileContext(handle),
                      static_cast<BasicMutableBuffer*>(&buffer), content.size());
        if (count == 0)
        {
            break;
        }
        content.append(buffer.GetData(), count);
    }
    AwaitClose(fileSystem, handle);
    return content;
}
