#pragma once

#include "Actors/EventHandlerBase.h"
#include "FileSystem/Client/FileSystemChangedArgs.h"

#include <memory>

using FileSystemChangeHandler = EventHandlerBase<const FileSystemChangedArgs&>;

// Whoever presents the filespace to the operating system: told of every change record.
class FileSystemObserver
{
public:
    virtual ~FileSystemObserver() = default;

    // Called on the host actor's thread, one record at a time; must not block for long.
    virtual void OnFileSystemChanged(const FileSystemChangedArgs& args) = 0;
};

// The second interface of the host actor: the subscribers to its change records.
class FileSystemObservable
{
public:
    virtual ~FileSystemObservable() = default;

    // Appends the handler unless an equal one is registered. Throws InvalidArgumentException for
    // an empty handler.
    virtual void RegisterObserver(const std::shared_ptr<FileSystemChangeHandler>& handler) = 0;
    // Removes the registered handler equal to the given one; none registered changes nothing.
    virtual void DeregisterObserver(const std::shared_ptr<FileSystemChangeHandler>& handler) = 0;
};
