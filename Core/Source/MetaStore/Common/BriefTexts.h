#pragma once

#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/MetaStoreUpdate.h"
#include "MetaStore/Common/MetaStoreUpdates.h"

#include <string>
#include <vector>

struct ConflictedKeyPair;

// Texts of synchronisation data for logs and error messages below trace level: keys, kinds,
// versions and value lengths, never the values themselves (they hold file names and wrapped
// keys).
namespace BriefTexts {

// "(sTime=" time ", mTime=" time ", " n " bytes)"; "(absent)" for an absent value.
std::string Value(const ConstBoxedValue& value);
// Key text, " -> " and Value.
std::string KeyValue(const BoxedKeyValue& keyValue);
// MetaStoreUpdate::ToBriefString followed by the new value's versions.
std::string Update(const MetaStoreUpdate& update);
// The origin name and every update's text, in key order.
std::string Updates(const MetaStoreUpdates& updates);
// "{ Version: " version " Our: " ours " Their: " theirs " }".
std::string Conflict(const ConflictedKeyPair& conflict);
// The texts joined by ", ".
std::string Conflicts(const std::vector<ConflictedKeyPair>& conflicts);

} // namespace BriefTexts
