#include "Node/NodeMessages.h"

#include "Node/AtomicCounter.pb.h"
#include "Node/Epoch.pb.h"

#include <google/protobuf/stubs/common.h>

void RegisterNodeMessages()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Each generated identifier registers its extension when its file is initialised; naming all
    // four here links both files into every binary that calls this.
    static_cast<void>(counter_request.number());
    static_cast<void>(counter_response.number());
    static_cast<void>(epoch_request.number());
    static_cast<void>(epoch_response.number());
    // The lite runtime builds an enum's name table on its first lookup.
    static_cast<void>(CounterRequestMsg_RequestType_Name(CounterRequestMsg::EXCHANGE_COUNTER));
    static_cast<void>(EpochRequestMsg_RequestType_Name(EpochRequestMsg::CONNECT_EPOCH));
    static_cast<void>(EpochResponseMsg_ResultCode_Name(EpochResponseMsg::OK));
}
