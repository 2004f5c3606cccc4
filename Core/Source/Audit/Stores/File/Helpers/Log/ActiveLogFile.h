#pragma once

// One audit log file being written: constructing the object creates the file under its active
// name (the first record's second with ".log.active"), destroying it closes the file and renames
// it to its closed name. Runs inside an actor: every file-system call suspends its fiber.
//
// Writes go to the file at offsets its writer counts. Each write holds the file's write lease
// (AcquireWrite) from the moment it is handed the file until the file-system write has ended;
// the destructor first waits for every lease, so a file is never closed or renamed under a write
// still in flight, whoever closes it (the rotation timer, a record of another month, a stop).

#include "Actors/ActorRef.h"
#include "Actors/RemoveLock.h"
#include "Common/Log/Logger.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <utility>

class ActiveLogFile : public Logger
{
public:
    // A write's hold on the file; released when it is destroyed. Move-only.
    class WriteLease
    {
    public:
        WriteLease() = default;
        explicit WriteLease(RemoveLock* writes)
            : writes(writes)
        {}
        WriteLease(WriteLease&& other) noexcept
            : writes(std::exchange(other.writes, nullptr))
        {}
        WriteLease& operator=(WriteLease&& other) noexcept
        {
            std::swap(writes, other.writes);
            return *this;
        }
        ~WriteLease()
        {
            if (writes != nullptr)
            {
                writes->Release();
            }
        }

    private:
        RemoveLock* writes = nullptr;
    };

    // Creates <dir>/<MakeActiveLogFileName(firstTimestamp)>. When the creation fails it logs
    // "Failed to open file: <error>" at fatal level and asks the process to end once
    // ("Cannot create audit log file!"); the object then holds the empty handle.
    ActiveLogFile(const std::string& loggerName, ActorRef fileSystem,
                  const boost::filesystem::path& dir, std::uint64_t firstTimestamp);

    // Waits for the writes in flight, closes the file and renames it to its closed name. A
    // failure is logged at error level ("Failed to rename active audit log file: <error>"), never
    // thrown; the file then keeps its active name.
    ~ActiveLogFile();

    ActiveLogFile(const ActiveLogFile&) = delete;
    ActiveLogFile& operator=(const ActiveLogFile&) = delete;

    // Whether the file still exists under its active name.
    bool Exists() const;

    // A lease for one write. REQUIRES: the destructor has not begun.
    WriteLease AcquireWrite();

    FileContext GetContext() const { return FileContext(handle); }
    std::uint64_t GetFirstTimestamp() const { return firstTimestamp; }
    const boost::filesystem::path& GetPath() const { return path; }

private:
    ActorRef fileSystem;
    FileHandle handle;
    boost::filesystem::path path;
    std::uint64_t firstTimestamp;
    RemoveLock writes;
};

// Renames the active file at the path to its closed name (the path without ".active").
void RenameActiveLogFile(const ActorRef& fileSystem, const boost::filesystem::path& path);
