#pragma once

// Completes, on the client, a rotation of the object-store access key that an administrator left
// in the filespace's global settings: section "RemoteRekey" holds the pending pair to switch to and
// the rotated pair the last completed rotation replaced (ready for revocation).

#include "Actors/ActorRef.h"
#include "Common/Log/Logger.h"
#include "ObjectStore/Common/ObjectStoreCredentials.h"

#include <cstdint>
#include <optional>
#include <string>

class FileSystemInitManager;

// The three credential pairs one rotation looks at. A setting that is not stored reads as an
// empty text.
struct RemoteRekeyParams
{
    // "FilespaceConfig" "accessKeyId" and "secretKey": what the filespace uses now.
    ObjectStoreCredentials current;
    // "RemoteRekey" "pendingAccessKeyId" and "pendingSecretKey": what to switch to.
    ObjectStoreCredentials pending;
    // "RemoteRekey" "rotatedAccessKeyId" and "rotatedSecretKey": what the last rotation replaced.
    ObjectStoreCredentials rotated;
};

enum class RemoteRekeyState : std::uint8_t
{
    None = 0,
    Pending = 1,
    Rotated = 2,
    Invalid = 3,
};

// Invalid when a pending or rotated pair is half set, when both pairs are set, or when either
// half of the current pair is empty; otherwise Pending, Rotated or None by which pair is set.
RemoteRekeyState GetRemoteRekeyState(const RemoteRekeyParams& params);

// Built by the filespace client during its start (after the file system started, before the
// connection is reported), run once and dropped; it keeps nothing between starts. Its durable
// state is the "RemoteRekey" settings with the stored credentials, so a rotation that failed half
// way is taken up again by the next start.
//
// Called outside the actor system or from inside an actor's task; every call but the telemetry
// one waits for its answer. Not thread-safe. Access key ids reach logs and telemetry only masked;
// secret keys never reach them.
class RemoteRekeyClient : public Logger
{
public:
    static constexpr const char* SuspendSyncCondition = "RemoteRekeyClient.SuspendSync";
    static constexpr const char* FailBeforeRotatingCondition =
        "RemoteRekeyClient.FailBeforeRotating";

    // `initManager` is not owned and must outlive the client. `synchronizer` serves
    // SynchronizerControl, `telemetryClient` V6::TelemetryClientBase.
    RemoteRekeyClient(const std::string& loggerName, FileSystemInitManager* initManager,
                      ActorRef configManager, ActorRef synchronizer, ActorRef telemetryClient);

    // Applies a pending rotation of an "s3" or "ram" filespace and reports it; any other type,
    // and every state but Pending, ends silently. Never throws: a failure is logged at error level
    // ("Remote rekey error: " and the detailed report) and reported as an "error" record.
    void Run();

    // Switches the filespace to the pending pair, then clears the pending pair and keeps the
    // pair that was current as the rotated one. When the pending pair is already the current one
    // (an earlier start stored it and then failed), only the pending pair is cleared: the pair
    // it replaced is no longer known, and the live pair must never be offered for revocation.
    // Throws what the calls throw; the settings are unchanged when storing the pair failed.
    void DoRekey(const RemoteRekeyParams& params);

    // Sends the "RemoteRekey" record ("success", or "error" and `error`) without waiting.
    // Never throws: a failure is one warning.
    void SendTelemetry(const RemoteRekeyParams& params,
                       const std::optional<std::string>& error = std::nullopt);

private:
    // Fills `params` as far as the reads get, so that a failure still reports what was read.
    // False when the object-store type takes no part in remote rotation.
    bool ReadParams(RemoteRekeyParams* params) const;

    FileSystemInitManager* initManager;
    ActorRef configManager;
    ActorRef synchronizer;
    ActorRef telemetryClient;
};
