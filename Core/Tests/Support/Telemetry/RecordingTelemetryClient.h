#pragma once

// A telemetry client stand-in that keeps what it was given: every UpdateRecords batch and every
// key list of GetRecords, in arrival order. GetRecords answers with `answer` (whatever keys were
// asked) or throws `failure` when set; UpdateRecords throws `updateFailure` when set, after
// keeping the batch. Safe to read from the test thread while an actor thread serves it. The
// records of an operation are sent without waiting for them: AwaitUpdates waits (5 s at most)
// until that many batches arrived.

#include "Actors/CallableActor.h"
#include "Telemetry/TelemetryClientBase.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <vector>

class RecordingTelemetryClient : public CallableActor<V6::TelemetryClientBase>
{
public:
    struct Recorded
    {
        std::vector<V6::TelemetryRecords> updates;
        std::vector<std::vector<V6::TelemetryKey>> reads;
        std::vector<V6::TelemetryRecord> answer;
        std::exception_ptr failure;
        std::exception_ptr updateFailure;

        std::vector<V6::TelemetryRecords> Updates()
        {
            const std::lock_guard lock(mutex);
            return updates;
        }
        // The batches once at least `count` arrived, or all that arrived within 5 s.
        std::vector<V6::TelemetryRecords> AwaitUpdates(std::size_t count)
        {
            std::unique_lock lock(mutex);
            arrived.wait_for(lock, std::chrono::seconds(5),
                             [&] { return updates.size() >= count; });
            return updates;
        }
        std::vector<std::vector<V6::TelemetryKey>> Reads()
        {
            const std::lock_guard lock(mutex);
            return reads;
        }

        std::mutex mutex;
        std::condition_variable arrived;
    };

    explicit RecordingTelemetryClient(std::shared_ptr<Recorded> recorded)
        : recorded(std::move(recorded))
    {}

    void UpdateRecords(const V6::TelemetryRecords& records) override
    {
        const std::lock_guard lock(recorded->mutex);
        recorded->updates.push_back(records);
        recorded->arrived.notify_all();
        if (recorded->updateFailure)
        {
            std::rethrow_exception(recorded->updateFailure);
        }
    }

    std::vector<V6::TelemetryRecord> GetRecords(std::vector<V6::TelemetryKey> keys) override
    {
        const std::lock_guard lock(recorded->mutex);
        recorded->reads.push_back(std::move(keys));
        if (recorded->failure)
        {
            std::rethrow_exception(recorded->failure);
        }
        return recorded->answer;
    }

private:
    std::shared_ptr<Recorded> recorded;
};
