#include "BlockStore/Cache/BackendFaultTracker.h"

#include "Actors/Semaphore.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

#include <algorithm>

namespace BlockStore {

BackendFaultTracker::BackendFaultTracker(Logger& logger)
    : logger(logger)
{}

BackendFaultTracker::Kind BackendFaultTracker::Classify(const std::exception& error)
{
    if (dynamic_cast<const NotEnoughDiskSpaceException*>(&error) != nullptr)
    {
        return Kind::DiskFull;
    }
    if (dynamic_cast<const IoException*>(&error) != nullptr)
    {
        return Kind::IoError;
    }
    return Kind::None;
}

void BackendFaultTracker::OnUploadFailed(Kind kind, const std::string& text)
{
    if (kind == Kind::None)
    {
        return;
    }
    passFault = kind;
    fault = kind;
    faultText = text;
}

void BackendFaultTracker::OnUploadSucceeded()
{
    passSucceeded = true;
    if (failingPasses > 0)
    {
        logger.Log(LogLevel::Notice, "Backend updates succeed again after ", failingPasses,
                   " failing attempts ", Describe(), ".");
    }
    failingPasses = 0;
    fault = Kind::None;
    faultText.clear();
}

void BackendFaultTracker::OnPassEnded()
{
    const bool failing = passFault != Kind::None && !passSucceeded;
    passFault = Kind::None;
    passSucceeded = false;
    if (!failing)
    {
        return;
    }
    ++failingPasses;
    if (failingPasses == 1)
    {
        logger.Log(LogLevel::Warning, FaultMessage(), ". Retrying with growing delays of at most ",
                   maxRetryDelayMs, " ms.");
    }
    if (failingPasses == failingPassesBeforeWritesFail)
    {
        logger.Log(LogLevel::Warning, "Backend updates failed ", failingPasses, " times in a row ",
                   Describe(), ": writes that wait for uploads fail until one succeeds.");
    }
}

std::uint64_t BackendFaultTracker::GetRetryDelay(std::uint64_t rescheduleDelay) const
{
    if (failingPasses <= 1 || rescheduleDelay == 0)
    {
        return rescheduleDelay;
    }
    std::uint64_t delay = rescheduleDelay;
    for (std::uint32_t pass = 1; pass < failingPasses && delay < maxRetryDelayMs; ++pass)
    {
        delay *= 2;
    }
    return std::max(std::min(delay, maxRetryDelayMs), rescheduleDelay);
}

std::string BackendFaultTracker::Describe() const
{
    return fault == Kind::DiskFull ? "on a full disk" : "on an I/O error";
}

std::string BackendFaultTracker::FaultMessage() const
{
    return "Backend updates fail " + Describe() + ": " + faultText;
}

void BackendFaultTracker::ThrowFault() const
{
    if (fault == Kind::DiskFull)
    {
        THROW_EXCEPTION(NotEnoughDiskSpaceException(FaultMessage()));
    }
    THROW_EXCEPTION(IoException(FaultMessage()));
}

std::uint64_t BackendFaultTracker::RejectWaiting(Semaphore& pool) const
{
    if (fault == Kind::DiskFull)
    {
        return pool.RejectWaiting(NotEnoughDiskSpaceException(FaultMessage()));
    }
    return pool.RejectWaiting(IoException(FaultMessage()));
}

} // namespace BlockStore
