#pragma once

#include "Common/FileId/FileId.h"
#include "Common/Tuple/Tuple.h"
#include "KeyStore/Common/TupleRange.h"
#include "Metadata/KvHelpers/DataStore.h"

#include <cstdint>
#include <string>

// The records of key space 18: data stores, their rekeys and key ids, and the indexes of external
// files. Stateless free functions; parsers read elements by position without kind checks and
// throw std::out_of_range when a record has fewer elements than they read.
namespace ExternalFilesKvHelper {

namespace DataStores {
// (18, 1, text name).
Tuple MakeKey(const std::string& name);
// Every data-store record.
TupleRange MakeRange();
// (uint8 kind 0, sub-tuple S3 settings, sub-tuple credentials).
Tuple MakeValue(const DataStoreKeyId& keyId, const DataStore& dataStore);
// Throws NotImplementedException "This operation is not implemented." for a kind other than 0,
// before reading any field.
DataStore ParseValue(const ConstTuple& value);
std::string ParseName(const ConstTuple& key);
// The key id of the credentials that the value carries.
DataStoreKeyId ParseKeyId(const ConstTuple& value);
} // namespace DataStores

namespace DataStoreIds {
// (18, 10, UUID key id).
Tuple MakeKey(const DataStoreKeyId& keyId);
// The data-store name, element 0.
std::string ParseValue(const ConstTuple& value);
} // namespace DataStoreIds

namespace Rekeys {
// (18, 2, text name, UUID key id).
Tuple MakeKey(const DataStoreRekeyKey& key);
// (uint64 0, text access key id).
Tuple MakePendingValue(const std::string& accessKeyId);
// (uint64 time, __any_suffix__): drops the old access key id.
Tuple MakeCompletedValue(std::uint64_t completedAtMs);
// Every rekey record.
TupleRange MakeRange();
// The rekey records of one name.
TupleRange MakeRange(const std::string& name);
DataStoreRekeyKey ParseKey(const ConstTuple& key);
// 0 while pending.
std::uint64_t ParseCompletionTime(const ConstTuple& value);
} // namespace Rekeys

namespace LinkedFiles {
// (18, 11, UUID key id, FileId file).
Tuple MakeKey(const DataStoreKeyId& keyId, const FileId& file);
Tuple MakeValue();
} // namespace LinkedFiles

namespace SingleObjectFiles {
// (18, 20, uint64 group, FileId file).
Tuple MakeKey(std::uint64_t group, const FileId& file);
TupleRange MakeKeyRange(std::uint64_t group, const FileId& file);
Tuple MakeValue();
TupleRange MakeRange();
} // namespace SingleObjectFiles

namespace Telemetry {
// (text name).
Tuple MakeNamePayload(const std::string& name);
// (text name, uint32 minutes).
Tuple MakeAddPayload(const std::string& name, std::uint32_t urlExpirationMinutes);
} // namespace Telemetry

} // namespace ExternalFilesKvHelper
