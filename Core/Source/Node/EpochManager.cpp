#include "Node/EpochManager.h"

#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Buffers/MutableBuffer.h"

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <filesystem>
#include <utility>

namespace {
constexpr const char* ClientEpochKey = "clientEpoch";
constexpr const char* AcknowledgedKey = "acknowledged";
} // namespace

EpochManager::EpochManager(EpochManagerParameters parameters)
    : Logger("EpochManager")
    , epochService(std::move(parameters.epochService))
    , nodeId(parameters.nodeId)
    , epochFile((std::filesystem::path(parameters.folder) / FileName).string())
    , fileAccessor(CreateFileAccessor())
    , failureHandler(std::move(parameters.failureHandler))
{
    CheckFolderExists(parameters.folder);
    if (!std::filesystem::exists(epochFile))
    {
        fileAccessor->Create(epochFile);
    }
    fileAccessor->Open(epochFile, FileAccessMode::ReadWrite, false, true);
}

EpochManager::~EpochManager()
{
    try
    {
        fileAccessor->Close();
    }
    catch (const std::exception& error)
    {
        Log(LogLevel::Error, "Could not close the epoch file: ", error.what());
    }
}

void EpochManager::CheckFolderExists(const std::string& path) const
{
    if (!std::filesystem::exists(path))
    {
        THROW_EXCEPTION(InvalidArgumentException(), path);
    }
}

std::tuple<std::uint64_t, bool> EpochManager::LoadEpoch() const
{
    std::uint64_t epoch = 0;
    bool acknowledged = true;
    const std::uint64_t size = std::filesystem::exists(epochFile) ? fileAccessor->GetSize() : 0;
    if (size != 0)
    {
        MutableBuffer content(size);
        fileAccessor->Read(0, &content);
        rapidjson::Document document;
        document.Parse(content.GetData(), content.GetSize());
        // A "clientEpoch" that is not an unsigned 64-bit number cannot be read as one (the
        // library's accessor asserts), and taking it as 0 would restart the chain.
        const bool valid =
            !document.HasParseError() && document.IsObject() &&
            (!document.HasMember(ClientEpochKey) || document[ClientEpochKey].IsUint64());
        if (!valid)
        {
            Log(LogLevel::Error, "Could not parse the epoch file: ", epochFile);
            THROW_EXCEPTION(MetadataCorruptedException("Could not parse the epoch file."));
        }
        if (document.HasMember(ClientEpochKey))
        {
            epoch = document[ClientEpochKey].GetUint64();
        }
        acknowledged = document.HasMember(AcknowledgedKey) && document[AcknowledgedKey].IsTrue();
    }
    Log(LogLevel::Debug, "Loaded info from epoch file: epoch=", epoch,
        ", acknowledged=", acknowledged ? 1 : 0);
    return {epoch, acknowledged};
}

void EpochManager::SaveEpoch(std::uint64_t epoch, bool acknowledged)
{
    Log(LogLevel::Trace, "SaveEpoch ", epoch, ", ack=", acknowledged ? 1 : 0);
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key(ClientEpochKey);
    writer.Uint64(epoch);
    writer.Key(AcknowledgedKey);
    writer.Bool(acknowledged);
    writer.EndObject();
    std::string text(buffer.GetString(), buffer.GetSize());
    // Rewritten in place and never cut: a truncation followed by a crash would leave an empty
    // file, which reads as epoch 0 and breaks the chain. Blanks after the object keep it valid.
    const std::uint64_t size = fileAccessor->GetSize();
    if (size > text.size())
    {
        text.append(size - text.size(), ' ');
    }
    fileAccessor->Write(0, MemRange(text.data(), text.size()));
    fileAccessor->Flush();
}

void EpochManager::PerformHandshake()
{
    const auto [startEpoch, acknowledged] = LoadEpoch();
    Log(LogLevel::Debug, "Performing epoch handshake nodeId: ", static_cast<std::uint32_t>(nodeId),
        "startEpoch: ", startEpoch);
    connection = CallActor(0, epochService, &EpochBase::ConnectEpoch, nodeId, startEpoch);
    Log(LogLevel::Debug, "Got epoch connection ", connection);
    const std::uint64_t nextEpoch = startEpoch + 1;
    SaveEpoch(nextEpoch, false);
    const std::uint64_t previousEpoch =
        CallActor(0, epochService, &EpochBase::ReportEpoch, nodeId, nextEpoch, connection);
    // An epoch never acknowledged may be one the hub never took: a report or an update that
    // failed on the way. The hub then still holds the epoch before it, which the local state
    // already covers; taking that for a broken chain would reset a sound local filespace.
    const bool neverTaken = !acknowledged && startEpoch != 0 && previousEpoch == startEpoch - 1;
    if (previousEpoch != startEpoch && !neverTaken)
    {
        failureHandler("Broken epoch chain detected while executing a handshake.");
    }
    SaveEpoch(nextEpoch, true);
    Log(LogLevel::Debug, "Acknowledged epoch ", nextEpoch);
}

std::uint64_t EpochManager::NextEpoch()
{
    auto [epoch, acknowledged] = LoadEpoch();
    if (acknowledged)
    {
        ++epoch;
        SaveEpoch(epoch, false);
    }
    return epoch;
}

void EpochManager::AcknowledgeEpoch(std::uint64_t epoch)
{
    SaveEpoch(epoch, true);
}

void EpochManager::ReportFailure(const std::string& text)
{
    failureHandler(text);
}
