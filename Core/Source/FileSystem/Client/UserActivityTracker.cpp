/*
 * Limits how often a user's activity record is written: a call inside the threshold period after
 * the last successful write returns early, and a later one commits the current time in one batch.
 * The threshold is shared by the whole process, the last write time belongs to one tracker.
 */
#include "FileSystem/Client/UserActivityTracker.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/ClockUtils.h"
#include "DevSupport/DebugPointManager.h"
#include "MetaStore/Common/SmartAwaitTupleKeyStore.h"
#include "Metadata/KvHelpers/UserActivityKvHelper.h"

#include <utility>

UserActivityTracker::UserActivityTracker(ActorRef keyStore, std::string principalText1,
                                         std::string principalText2, std::uint32_t principalNumber,
                                         std::uint32_t secondNumber, Clock clock)
    : keyStore(std::move(keyStore))
    , principalText1(std::move(principalText1))
    , principalText2(std::move(principalText2))
    , principalNumber(principalNumber)
    , secondNumber(secondNumber)
    , clock(clock ? std::move(clock)
                  : Clock([] { return NowMicroseconds().time_since_epoch().count(); }))
{
    // `this->` reaches the member; the parameter of the same name has already been moved from.
    if (!this->keyStore)
    {
        THROW_EXCEPTION(InvalidArgumentException("No key store given."));
    }
}

void UserActivityTracker::UpdateLastActivity()
{
    if (IsDebugConditionSet("UserActivity.ReduceThreshold"))
    {
        thresholdSeconds.store(ReducedThresholdSeconds);
    }
    const std::int64_t now = clock();
    // At 1800 s the difference must reach 1,800,000,000 microseconds.
    if (now - lastUpdate < thresholdSeconds.load() * 1000000)
    {
        return;
    }
    const auto milliseconds = static_cast<std::uint64_t>(now / 1000);
    SmartAwaitTupleKeyStore store(keyStore, 0);
    auto batch = store.CreateWriteBatch();
    batch->Put(MakeUserActivityKey(principalText1, principalText2, principalNumber),
               MakeUserActivityValue(milliseconds));
    store.Commit(std::move(batch));
    // Holds the time read before the commit, so the duration of the write counts towards the next
    // period.
    lastUpdate = now;
    logger.Log(LogLevel::Trace, "Last Activity updated at ", milliseconds);
}
