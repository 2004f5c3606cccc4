#pragma once

// The stand-in hub's key-store service of a version-3 filespace, "KeyStoreService" (extension
// 101), over the hub's version-3 store (HubKeyStoreV3.h). Its rules:
// - GET_SYNC_TIME, FETCH_UPDATES and FETCH_RANGES answer from the store with every version
//   vector of the answer filled: a fetch of updates its start (where the next one continues),
//   its end (sync_time) and gc_time (the collector's state, else the empty vector);
// - APPLY_UPDATES follows the node and epoch rule of the stand-in (HubApplyEpoch.h), then applies
//   the records; a push that conflicts with what the hub holds ("Conflict resolution rejected!")
//   is type 5, and the client settles the conflict on its next pull; a request resent because
//   its answer was lost applies records the store holds already, which change nothing;
// - STORED_PROC "GetVersion" answers ((major, minor, build), key stack) from HubVersionAnswer;
// - any other procedure, APPLY_RANGES, a request without the payload its type names, a version
//   vector that does not parse and a record that is no record of the layout are type 4, and
//   nothing changes.
// Operations: the request types' names ("unknown" without the payload or its type).

#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubKeyStore.h"
#include "Support/Hub/HubKeyStoreService.h"
#include "Support/Hub/HubKeyStoreV3.h"
#include "Support/Hub/HubServices.h"

#include <memory>

namespace V3 {
class KeyStoreRequestMsg;
}

namespace HubTest {

// What the service works on; all of it outlives a restart of the services.
struct HubKeyStoreV3Parts
{
    std::shared_ptr<HubKeyStoreV3> store;
    std::shared_ptr<HubEpochTable> epochs;
    std::shared_ptr<HubVersionAnswer> version;
    // Sessions open: an apply without epoch fields is accepted.
    bool openSession = false;
};

class HubKeyStoreServiceV3 : public StandInService
{
public:
    HubKeyStoreServiceV3(HubServiceContext context, HubKeyStoreV3Parts parts);
    void ProcessRequest(std::unique_ptr<RequestMessage> request) override;

protected:
    std::string OperationOf(const RequestMessage& request) const override;
    std::string ProcedureOf(const RequestMessage& request) const override;

private:
    std::unique_ptr<ResponseMessage> Answer(const RequestMessage& request);
    std::unique_ptr<ResponseMessage> FetchUpdates(const V3::KeyStoreRequestMsg& call);
    std::unique_ptr<ResponseMessage> FetchRanges(const V3::KeyStoreRequestMsg& call);
    std::unique_ptr<ResponseMessage> ApplyUpdates(const RequestMessage& request);
    std::unique_ptr<ResponseMessage> InvokeProc(const V3::KeyStoreRequestMsg& call);

    HubKeyStoreV3Parts m_parts;
};

} // namespace HubTest
