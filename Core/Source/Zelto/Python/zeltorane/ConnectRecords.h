#pragma once

// The rules of the Connect object that need no filespace: the endpoint of a new data store, the
// dictionary record of a registry entry, the page token of external-file listings, the
// telemetry record of a data-store change, and the one S3 request that tests new credentials.

#include "Common/BasicTypes/SecureString.h"
#include "Common/BasicTypes/Version.h"
#include "Common/PocoUtils/SystemTrustAnchors.h"
#include "Common/Tuple/Tuple.h"
#include "Metadata/ExternalFiles/DataStoresManager.h"
#include "Metadata/KvHelpers/DataStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A registry entry as the Python dictionaries show it. The secret key stays empty except where
// the administrators' copy was decrypted for get_data_store.
struct DataStoreInfoResult
{
    std::string name;
    std::string accessKey;
    SecureString secretKey;
    std::string bucketName;
    std::string region;
    std::string endpoint;
    std::uint32_t urlExpirationMinutes = 0;
    bool useVirtualAddressing = false;
    std::string kind;
    std::string keyId;
    std::string rekeyState;
};

// Where a new data store's requests go: host, port and path after the scheme (empty for the
// region's standard endpoint) and whether they use HTTPS.
struct StoredEndpoint
{
    std::string endpoint;
    bool useHttps = true;
};

// Empty: the default endpoint over HTTPS. Otherwise "<scheme>://<rest>" with the scheme http or
// https in any letter case and a non-empty rest, kept in its own case. Throws
// InvalidArgumentException "Endpoint must include scheme (http:// or https://): ", "Endpoint
// must include a host after the scheme: " or "Endpoint must use http:// or https:// scheme: ",
// each followed by the endpoint.
StoredEndpoint ParseDataStoreEndpoint(const std::string& endpoint);

// Longest data-store name in bytes: well inside what one element of the stored keys can hold.
inline constexpr std::size_t MaxDataStoreNameLength = 1024;

// Refuses, before anything is encrypted or stored, the arguments of a new S3 data store that no
// request could use: a name with a NUL byte or longer than MaxDataStoreNameLength, an empty
// access key or secret key, a NUL byte in the access key, region or endpoint, and a bucket name
// S3 cannot have. Throws InvalidArgumentException naming the argument (never the secret's
// value). An empty name is left to the registry, whose refusal callers already know.
void ValidateNewDataStoreArguments(const std::string& name, const std::string& accessKey,
                                   const SecureString& secretKey, const std::string& bucketName,
                                   const std::string& region, const std::string& endpoint);

// The record of an entry: key id as lower-case 8-4-4-4-12, rekey state "no_rekey" or
// "in_progress", for S3 "S3DataStore" with the endpoint behind its scheme. Throws
// DataStoresException "Unknown DataStoreRekeyState: <n>" for another state.
DataStoreInfoResult ToInfoResult(const DataStoreInfo& info);

// The page token of list_external_files: the key id, "|" and, when the cursor holds one, the
// file id's text. Empty for no cursor.
std::string FormatCursorToken(const std::optional<CursorState>& cursor);
// The cursor of a token; none for an empty token. Throws std::runtime_error "Invalid cursor
// token" without "|", "invalid uuid string" for a bad key id, and InvalidArgumentException
// ("Empty FileId", "Invalid FileId: <text>") for a bad file id.
std::optional<CursorState> ParseCursorToken(const std::string& token);

// Key (13, node, event) and value (account, UTC time, then the properties' elements) of the
// telemetry record of a change; key and the two leading value elements in the fixed encoding.
Tuple TelemetryKey(NodeId node, const std::string& event);
Tuple TelemetryValue(const std::string& account, const std::string& utcTime,
                     const ConstTuple& properties);

// One S3 HEAD of the object in the data store's bucket, signed with the given keys, at the
// store's region, endpoint, scheme and addressing; the server's certificate is verified against
// `trustAnchors` (empty: the system's). Throws DataStoresException "Failed to validate
// credentials: " followed by the request layer's message when the request fails. The secret
// appears in no log line and no error text.
void ValidateCredentialsWithHead(const S3DataStore& store, const std::string& objectKey,
                                 const std::string& accessKey, const SecureString& secretKey,
                                 const std::vector<TrustAnchorSource>& trustAnchors = {});
