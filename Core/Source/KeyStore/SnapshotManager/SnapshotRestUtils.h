#pragma once

// The REST forms of snapshot records, shared by the snapshot REST handler and the daemon's REST
// control, and the strict reading of a snapshot id from a request (ParseSnapshotId). Stateless
// and thread-safe.

#include "KeyStore/Common/SnapshotId.h"
#include "MetaStore/Common/SnapshotInfo.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

// "invalid", "valid", "deleting" or "deleted" for the states 0 to 3; "unknown" for any other
// code.
const std::string& SnapshotStateToString(std::uint8_t state);

// {"creationTime": whole seconds since the epoch (rounded down), "id", "name", "state": the
// state's text}; keys written in ascending order.
Poco::JSON::Object::Ptr SnapshotInfoToJson(const SnapshotInfo& snapshot);

// One snapshot object per record, in list order.
Poco::JSON::Array::Ptr SnapshotListToJson(const SnapshotList& snapshots);
