/*
 * Builds the sync-time index entries for one node's own writes and turns conflicts into text for
 * telemetry. A report grows in order: MakeConflictReport lists both sides,
 * AppendConflictResolution adds the outcome, and SendConflictReport posts it. The functions keep
 * no state, so the caller holds the report between these steps.
 */
#include "MetaStore/MetaStoreSynchronizer/ClientSynchronizerCommon.h"

#include "Actors/ExternalQuery.h"
#include "Actors/ResumableActor.h"
#include "Common/Time/Utils/LocalTime.h"
#include "MetaStore/Common/BriefTexts.h"
#include "MetaStore/Common/KeySpace.h"
#include "MetaStore/MetaStoreSynchronizer/SyncTimeIndex.h"
#include "Telemetry/TelemetryClientBase.h"

namespace ClientSynchronizerCommon {

namespace {
std::string ReportLine(const ConstBoxedKey& key, const ConstBoxedValue& value)
{
    return key.ToString() + "{" + BriefTexts::Value(value) + "}";
}
} // namespace

StageIndexBuilder CreateSyncTimeIndexBuilder(NodeId node)
{
    return StageIndexBuilder{
        [](const ConstBoxedKey& key) { return key.GetSpace() == KeySpaces::SyncTimeIndex; },
        [node](const ConstBoxedKey& key, const ConstBoxedValue& value) {
            // An empty pair means no index entry. Other key spaces are left out, index entries
            // themselves among them.
            if (key.GetSpace() != KeySpaces::App)
            {
                return BoxedKeyValue();
            }
            const std::optional<Version> written = value.GetMTime();
            // Entries are filed under the modification version, and writes of other nodes are left
            // out so that a push finds only this node's changes.
            if (!written || written->GetNodeId() != node)
            {
                return BoxedKeyValue();
            }
            return SyncTimeIndex::MakeEntry(*written, key, value);
        },
        StageIndexBuilder::Spaces({KeySpaces::App})};
}

// The report is a flat list in which heading lines separate the sections; a side without pairs
// still gets its heading.
std::vector<std::string> MakeConflictReport(const std::vector<BoxedKeyValue>& ours,
                                            const std::vector<BoxedKeyValue>& theirs)
{
    std::vector<std::string> report{"Our Keys"};
    for (const BoxedKeyValue& pair : ours)
    {
        report.push_back(ReportLine(pair.key, pair.value));
    }
    report.emplace_back("Their Keys");
    for (const BoxedKeyValue& pair : theirs)
    {
        report.push_back(ReportLine(pair.key, pair.value));
    }
    return report;
}

void AppendConflictResolution(const std::vector<MetaStoreUpdates>& resolutions,
                              std::vector<std::string>& report)
{
    report.emplace_back("Resolution");
    for (const MetaStoreUpdates& set : resolutions)
    {
        for (const MetaStoreUpdate& update : set)
        {
            // A resolution set can hold keys of other spaces, which are left out of the report.
            if (update.key.GetSpace() == KeySpaces::App)
            {
                report.push_back(std::string(GetUpdateKindName(update.kind)) + " " +
                                 ReportLine(update.key, update.value));
            }
        }
    }
}

// Does nothing without a current actor or a telemetry actor, so reporting a conflict does not
// depend on telemetry being there.
void SendConflictReport(const std::vector<std::string>& report)
{
    ResumableActor* actor = TryCurrentActor();
    if (actor == nullptr)
    {
        return;
    }
    const ActorRef telemetry = actor->FindActor(V6::TelemetryClientBase::ActorName);
    if (!telemetry)
    {
        return;
    }
    // The local time goes in front as the first text of the record, and the caller's report stays
    // unchanged.
    std::vector<std::string> texts{FormatCurrentTime(TimeZoneMode::Local)};
    texts.insert(texts.end(), report.begin(), report.end());
    V6::TelemetryRecords records;
    records.emplace("Conflict", MakeTextTuple(texts));
    // Sent without waiting for an answer; the records are moved into the message.
    ExternalQuery<>::SendCall(actor->GetCurrentPriority(), telemetry,
                              &V6::TelemetryClientBase::UpdateRecords, std::move(records));
}

Tuple MakeTextTuple(const std::vector<std::string>& texts)
{
    Tuple tuple;
    for (const std::string& text : texts)
    {
        tuple.Append(TupleElement::FromString(text));
    }
    return tuple;
}

} // namespace ClientSynchronizerCommon
