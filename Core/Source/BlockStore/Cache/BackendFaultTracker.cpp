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
    passFaultText = text;
    fault = kind;
    faultText = text;
}

void BackendFaultTracker::OnUploadSucceeded()
{
    passSucceeded = true;
    if (failingPasses > 0)
    {
        logger.Log(LogLevel::Notice, "Backend updates succeed again after ", failingPasses,
                   " failing attempts ", Describe(fault), ".");
    }
    failingPasses = 0;
    fault = Kind::None;
    faultText.clear();
}

void BackendFaultTracker::OnPassEnded()
{
    const bool faulted = passFault != Kind::None;
    const bool failing = faulted && !passSucceeded;
    if (faulted)
    {
        ++faultedPasses;
        writeFault = passFault;
        writeFaultText = passFaultText;
        if (faultedPasses == failingPassesBeforeWritesFail)
        {
            logger.Log(LogLevel::Warning, "Backend updates failed ", faultedPasses,
                       " times in a row ", Describe(writeFault),
                       ": writes that wait for uploads fail until a pass meets no such failure.");
        }
    }
    else
    {
        faultedPasses = 0;
    }
    passFault = Kind::None;
    passSucceeded = false;
    if (!failing)
    {
        return;
    }
    ++failingPasses;
    if (failingPasses == 1)
    {
        logger.Log(LogLevel::Warning, FaultMessage(fault, faultText),
                   ". Retrying with growing delays of at most ", maxRetryDelayMs, " ms.");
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

std::string BackendFaultTracker::Describe(Kind kind)
{
    return kind == Kind::DiskFull ? "on a full disk" : "on an I/O error";
}

std::string BackendFaultTracker::FaultMessage(Kind kind, const std::string& text)
{
    return "Backend updates fail " + Describe(kind) + ": " + text;
}

void BackendFaultTracker::ThrowFault() const
{
    if (writeFault == Kind::DiskFull)
    {
        THROW_EXCEPTION(NotEnoughDiskSpaceException(FaultMessage(writeFault, writeFaultText)));
    }
    THROW_EXCEPTION(IoException(FaultMessage(writeFault, writeFaultText)));
}

std::uint64_t BackendFaultTracker::RejectWaiting(Semaphore& pool) const
{
    if (writeFault == Kind::DiskFull)
    {
        return pool.RejectWaiting(
            NotEnoughDiskSpaceException(FaultMessage(writeFault, writeFaultText)));
    }
    return pool.RejectWaiting(IoException(FaultMessage(writeFault, writeFaultText)));
}

} // namespace BlockStore
