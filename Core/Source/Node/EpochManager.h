#pragma once

#include "Actors/ActorRef.h"
#include "Common/BasicTypes/Version.h"
#include "Common/Log/Logger.h"
#include "FileAccessor/FileAccessor.h"
#include "Node/EpochBase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>

// What an EpochManager is built from.
struct EpochManagerParameters
{
    // The folder of the epoch file; it must exist.
    std::string folder;
    NodeId nodeId;
    // The epoch service proxy, an actor serving EpochBase.
    ActorRef epochService;
    EpochFailureHandler failureHandler;
};

// The client's end of its node's epoch chain with the hub: the last epoch it used and whether
// that epoch was acknowledged, kept in "epoch.cfg" so that the chain goes on across restarts.
// The handshake opens the chain at start-up; afterwards the update sender that owns the manager
// takes NextEpoch for each request and AcknowledgeEpoch once the request is through.
//
// The file holds one pretty-printed JSON object ("clientEpoch", "acknowledged"); a missing or
// empty file stands for epoch 0, acknowledged. It is rewritten in place and never shortened (a
// shorter text is padded with blanks), each save one synchronous write flushed to the device.
//
// Not thread-safe and takes no lock: one owner at a time. The calls to the epoch service await
// on the caller's fiber inside a resumable actor and block any other thread.
class EpochManager : public Logger
{
public:
    static constexpr const char* FileName = "epoch.cfg";

    // Opens (and first creates, empty, when there is none) the epoch file in the folder; does
    // not contact the hub. Throws InvalidArgumentException "Invalid argument" when the folder
    // does not exist, creating nothing, and the accessor's IoException when the file cannot be
    // created or opened.
    explicit EpochManager(EpochManagerParameters parameters);

    // Closes the file; writes nothing.
    ~EpochManager();

    EpochManager(const EpochManager&) = delete;
    EpochManager& operator=(const EpochManager&) = delete;

    // Connects from the stored epoch (acknowledged or not) and reports the next one, storing it
    // unacknowledged before the report and acknowledged after it. An answer other than the start
    // epoch (or, when that one is unacknowledged, the epoch before it, which the hub holds when
    // it never took the start epoch) calls the failure handler with "Broken epoch chain detected
    // while executing a handshake."; a handler that returns lets the handshake end. The service's
    // failures propagate, the file left as the last completed step wrote it.
    void PerformHandshake();

    // The stored epoch and whether it is acknowledged. Throws MetadataCorruptedException "Could
    // not parse the epoch file." for a file that is not a JSON object or whose "clientEpoch" is
    // not an unsigned 64-bit number, and the accessor's IoException.
    std::tuple<std::uint64_t, bool> LoadEpoch() const;

    // Stores both. Throws the accessor's IoException (or NotEnoughDiskSpaceException).
    void SaveEpoch(std::uint64_t epoch, bool acknowledged);

    // The epoch for the next update request: the stored one advanced and stored unacknowledged
    // when it was acknowledged, else the stored one unchanged (an unacknowledged request is
    // followed by one with the same epoch).
    std::uint64_t NextEpoch();

    // Stores the epoch as acknowledged.
    void AcknowledgeEpoch(std::uint64_t epoch);

    // Calls the failure handler with the text; std::bad_function_call without one.
    void ReportFailure(const std::string& text);

    NodeId GetNodeId() const { return nodeId; }
    // The epoch connection of the handshake; 0 before it.
    std::uint64_t GetConnection() const { return connection; }

    // Throws InvalidArgumentException "Invalid argument" when nothing of that name exists;
    // another file-system error propagates as std::filesystem::filesystem_error.
    void CheckFolderExists(const std::string& path) const;

private:
    ActorRef epochService;
    NodeId nodeId;
    std::string epochFile;
    std::unique_ptr<FileAccessor> fileAccessor;
    EpochFailureHandler failureHandler;
    std::uint64_t connection = 0;
};
