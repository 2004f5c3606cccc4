#pragma once

#include "ConfigManager/Setting.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"

#include <string>
#include <utility>
#include <vector>

// The connection settings of a store as ordered (key, value) pairs. A flag is present with an
// empty value when set and absent otherwise.
using ConnectionParams = std::vector<std::pair<std::string, std::string>>;

// The pairs of a filespace's settings, in this order and each only when the filespace has the
// setting: "accessKeyId", "secretKey", "provider", "locationConstraint" and "virtualAddressing"
// (flags: empty value, only when their number is not 0), "region", "endpoint", "protocol",
// "bucketName", "objectPrefix". A setting is found by its name alone (the first with that name).
// Never fails on content.
ConnectionParams MakeConnectionParams(const Config::SettingList& settings);

// The values of the settings "accessKeyId" and "secretKey", found as MakeConnectionParams finds
// them; a missing one stays empty.
ObjectStoreCredentials ReadObjectStoreCredentials(const Config::SettingList& settings);
