#pragma once

#include "Common/Tuple/Tuple.h"

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <variant>

// Names one set of credentials of a data store: a random version-4 UUID, drawn anew every time a
// data-store record is written.
using DataStoreKeyId = boost::uuids::uuid;

// An S3 bucket registered as a data store. The secret access key is held only encrypted: once for
// the hub and once for the filespace's administrator group, each a tuple of RSA blocks.
struct S3DataStore
{
    std::string accessKeyId;
    Tuple hubSecretKey;
    Tuple adminSecretKey;
    std::string bucketName;
    std::string region;
    // The custom endpoint without its scheme; empty for the standard endpoint.
    std::string endpoint;
    std::uint32_t urlExpirationMinutes = 10080;
    std::uint8_t useHttps = 0;
    bool useVirtualAddressing = false;

    friend bool operator==(const S3DataStore& left, const S3DataStore& right)
    {
        return left.accessKeyId == right.accessKeyId &&
               left.hubSecretKey.Compare(right.hubSecretKey) == 0 &&
               left.adminSecretKey.Compare(right.adminSecretKey) == 0 &&
               left.bucketName == right.bucketName && left.region == right.region &&
               left.endpoint == right.endpoint &&
               left.urlExpirationMinutes == right.urlExpirationMinutes &&
               left.useHttps == right.useHttps &&
               left.useVirtualAddressing == right.useVirtualAddressing;
    }
};

// A data store; the alternative's index is the stored kind byte.
using DataStore = std::variant<S3DataStore>;

enum class DataStoreRekeyState : std::uint8_t
{
    None = 0,
    InProgress = 1,
};

struct DataStoreInfo
{
    std::string name;
    DataStoreKeyId keyId{};
    DataStoreRekeyState rekeyState = DataStoreRekeyState::None;
    DataStore dataStore;
};

// Identifies one rekey record.
struct DataStoreRekeyKey
{
    DataStoreKeyId keyId{};
    std::string name;

    friend bool operator==(const DataStoreRekeyKey&, const DataStoreRekeyKey&) = default;
};

// One listed rekey record; completedAt is in milliseconds since the Unix epoch, 0 while pending.
struct DataStoreRekey
{
    DataStoreKeyId keyId{};
    std::string name;
    std::uint64_t completedAt = 0;
};
