#pragma once

// The stand-in hub's metadata-store service, "KeyStoreService" (extension 201): each fetch, apply
// and procedure request becomes the SyncStore call of the hub's store (HubKeyStore.h) through a
// hub link, and its answer the response. Its rules:
// - request times are read in either form (the VersionMsg form wins); response times are written
//   in the form CurrentKeyStackVersion chooses (packed below key stack 3, VersionMsg from 3 on);
// - absent limits are no limits; the cursor, the result range and the continuation of a fetch
//   are the store's, as it cuts its answer;
// - an apply names the session's node (a session bound to no node is bound by it), else type 6;
//   it carries that node's current epoch connection and an epoch of at least E[n] of the epoch
//   table (which then takes it), else type 7; without epoch fields it is type 7 unless sessions
//   are open;
// - an apply of sync-time index entries all written by the node at or below the highest
//   modification version of that node already applied commits nothing and answers success: the
//   client resends a frame whose answer a cut connection lost;
// - a conflict (ConflictExtendedException) becomes type 5 with extension 100 holding one
//   ConflictedTransactionMsg of the hub's pairs;
// - "GetVersion" answers ((major, minor, build), key stack) from HubVersionAnswer; every other
//   procedure is the store's (an unknown one is type 4).
// - the six file-lock procedures run over the hub's file-lock table (HubFileLocks.h): the node
//   their parameters name must be the session's node (a session bound to no node is bound by it),
//   else type 6.
// Operations: "FetchData", "ApplyData", "InvokeProc" ("unknown" for a request without the
// payload, which is type 4).

#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubFileLocks.h"
#include "Support/Hub/HubKeyStore.h"
#include "Support/Hub/HubServices.h"

#include <memory>

class MetaStoreRequestMsg;

namespace HubTest {

inline constexpr const char* KeyStoreServiceName = "KeyStoreService";

// What the service works on; all of it outlives a restart of the services.
struct HubKeyStoreParts
{
    std::shared_ptr<HubKeyStore> store;
    std::shared_ptr<HubEpochTable> epochs;
    std::shared_ptr<HubVersionAnswer> version;
    // Sessions open: an apply without epoch fields is accepted.
    bool openSession = false;
    std::shared_ptr<HubFileLockTable> fileLocks;
};

class HubKeyStoreService : public StandInService
{
public:
    HubKeyStoreService(HubServiceContext context, HubKeyStoreParts parts);
    ~HubKeyStoreService() override;
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    std::string OperationOf(const RequestMessage& request) const override;
    std::string ProcedureOf(const RequestMessage& request) const override;

private:
    std::unique_ptr<ResponseMessage> Fetch(const MetaStoreRequestMsg& call);
    std::unique_ptr<ResponseMessage> Apply(const RequestMessage& request);
    std::unique_ptr<ResponseMessage> Invoke(const MetaStoreRequestMsg& call);
    std::unique_ptr<ResponseMessage> InvokeFileLocks(const RequestMessage& request);
    // The epoch refusal of the apply, or null when the epoch rules let it pass.
    std::unique_ptr<ResponseMessage> CheckEpoch(const RequestMessage& request);
    // Whether every entry of the pushed index data is the node's and was applied already.
    bool IsApplied(std::uint32_t node, const MetaStoreRequestMsg& call);

    HubKeyStoreParts m_parts;
    std::unique_ptr<AwaitableSyncStoreAdapter> m_link;
};

} // namespace HubTest
