#pragma once

#include "Common/BasicTypes/Version.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/IndexBuilders.h"
#include "MetaStore/Common/MetaStoreUpdates.h"

#include <string>
#include <vector>

// What the client synchroniser shares with its tests and tools: the sync-time index builder and
// the "Conflict" report sent to telemetry.
namespace ClientSynchronizerCommon {

// Entries of the App values whose modification version names `node`, under that version.
StageIndexBuilder CreateSyncTimeIndexBuilder(NodeId node);

// "Our Keys", a line per pair of ours, "Their Keys", a line per pair of theirs. A line carries
// the key, kind, versions and value length, never the value (no peer parses it).
std::vector<std::string> MakeConflictReport(const std::vector<BoxedKeyValue>& ours,
                                            const std::vector<BoxedKeyValue>& theirs);
// "Resolution", then a line per App update of the sets, in order.
void AppendConflictResolution(const std::vector<MetaStoreUpdates>& resolutions,
                              std::vector<std::string>& report);
// Sends the report as the event "Conflict" to the actor "TelemetryClient" when it exists,
// without waiting; nothing outside an actor or without that actor.
void SendConflictReport(const std::vector<std::string>& report);

// One text element per string, in order.
Tuple MakeTextTuple(const std::vector<std::string>& texts);

} // namespace ClientSynchronizerCommon
