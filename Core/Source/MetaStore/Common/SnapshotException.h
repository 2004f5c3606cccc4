#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// Any error of the snapshot components; carries only its message. Thrown through
// THROW_EXCEPTION so that the throw site travels with it.
class SnapshotException : public std::runtime_error
{
public:
    explicit SnapshotException(const std::string& message)
        : std::runtime_error(message)
    {}
};

// A snapshot id that names no known snapshot. The message is always "Snapshot does not exist";
// the id is kept for the handler.
class SnapshotDoesNotExistException : public SnapshotException
{
public:
    explicit SnapshotDoesNotExistException(std::uint32_t snapshotId)
        : SnapshotException("Snapshot does not exist")
        , snapshotId(snapshotId)
    {}

    std::uint32_t GetSnapshotId() const noexcept { return snapshotId; }

private:
    std::uint32_t snapshotId;
};
