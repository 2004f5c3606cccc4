#include "BlockStore/Cache/BackendFaultTracker.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "ObjectStore/Common/ObjectStoreExceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace BackendFaultTrackerTestLocal {

using BlockStore::BackendFaultTracker;
using Kind = BackendFaultTracker::Kind;

// Local storage faults are told from the object store's errors and other failures, also when
// they arrive wrapped with their throw site.
TEST(BackendFaultTrackerTest, ClassifiesFullDisksAndIoErrorsOnly)
{
    const ExceptionWrapper<NotEnoughDiskSpaceException> wrapped(
        NotEnoughDiskSpaceException("No space left on device"), "f", "file", 1);
    EXPECT_EQ(BackendFaultTracker::Classify(wrapped), Kind::DiskFull);
    EXPECT_EQ(BackendFaultTracker::Classify(IoException("Input/output error")), Kind::IoError);
    EXPECT_EQ(BackendFaultTracker::Classify(ObjectStoreException("unreachable", true)), Kind::None);
    EXPECT_EQ(BackendFaultTracker::Classify(std::runtime_error("other")), Kind::None);
}

// Failing passes back off from the reschedule delay, doubling up to the cap; writes fail from the
// third failing pass on, with the fault's type; a pass in which any upload succeeded, or that met
// only other errors, does not count, and one success ends the stretch.
TEST(BackendFaultTrackerTest, BacksOffFailsWritesAfterABoundAndRecoversOnASuccess)
{
    LogCapture capture("DataCache", LogLevel::Info);
    Logger logger("DataCache");
    BackendFaultTracker tracker(logger);
    EXPECT_EQ(tracker.GetRetryDelay(500), 500u);

    tracker.OnUploadFailed(Kind::None, "object store down");
    tracker.OnPassEnded();
    EXPECT_FALSE(tracker.IsFailing());

    tracker.OnUploadFailed(Kind::DiskFull, "No space left on device");
    tracker.OnUploadSucceeded();
    tracker.OnPassEnded();
    EXPECT_FALSE(tracker.IsFailing()) << "a pass with a success counted as failing";
    tracker.OnUploadSucceeded();
    tracker.OnPassEnded();

    const std::vector<std::uint64_t> delays = {500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (std::size_t pass = 0; pass < delays.size(); ++pass)
    {
        tracker.OnUploadFailed(Kind::DiskFull, "No space left on device");
        tracker.OnPassEnded();
        EXPECT_TRUE(tracker.IsFailing());
        EXPECT_EQ(tracker.GetRetryDelay(500), delays[pass]) << "after failing pass " << pass + 1;
        EXPECT_EQ(tracker.FailsWrites(),
                  pass + 1 >= BackendFaultTracker::failingPassesBeforeWritesFail);
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Backend updates fail on a full disk: No space left on device"));
    EXPECT_TRUE(capture.Contains(LogLevel::Warning, "writes that wait for uploads fail"));
    EXPECT_THROW(tracker.ThrowFault(), NotEnoughDiskSpaceException);

    tracker.OnUploadSucceeded();
    tracker.OnPassEnded();
    EXPECT_FALSE(tracker.IsFailing());
    EXPECT_FALSE(tracker.FailsWrites());
    EXPECT_EQ(tracker.GetRetryDelay(500), 500u);
    EXPECT_TRUE(capture.Contains(LogLevel::Notice, "Backend updates succeed again after 8"));

    for (std::uint32_t pass = 0; pass < BackendFaultTracker::failingPassesBeforeWritesFail; ++pass)
    {
        tracker.OnUploadFailed(Kind::IoError, "Input/output error");
        tracker.OnPassEnded();
    }
    EXPECT_THROW(tracker.ThrowFault(), IoException);
}

// A disk that frees room for a moment lets one upload of a pass through now and then: the retries
// do not back off for it, but the writes that wait for pages still fail from the third pass in a
// row that met the full disk, and wait again only after a pass that met no such failure.
TEST(BackendFaultTrackerTest, WritesFailWhileEveryPassMeetsTheFullDiskDespiteSuccesses)
{
    LogCapture capture("DataCache", LogLevel::Info);
    Logger logger("DataCache");
    BackendFaultTracker tracker(logger);
    for (std::uint32_t pass = 1; pass <= 5; ++pass)
    {
        tracker.OnUploadFailed(Kind::DiskFull, "No space left on device");
        tracker.OnUploadSucceeded();
        tracker.OnPassEnded();
        EXPECT_FALSE(tracker.IsFailing());
        EXPECT_EQ(tracker.FailsWrites(), pass >= BackendFaultTracker::failingPassesBeforeWritesFail)
            << "after pass " << pass;
    }
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Backend updates failed 3 times in a row on a "
                                 "full disk: writes that wait for uploads fail"));
    try
    {
        tracker.ThrowFault();
        ADD_FAILURE() << "no fault thrown";
    }
    catch (const NotEnoughDiskSpaceException& error)
    {
        EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos);
    }

    // A pass that met only the object store's errors is no local fault either.
    tracker.OnUploadFailed(Kind::None, "object store down");
    tracker.OnPassEnded();
    EXPECT_FALSE(tracker.FailsWrites());
}

} // namespace BackendFaultTrackerTestLocal
