#include "Service/TimeSyncService/TimeSyncMessages.h"

#include "Service/TimeSyncService/TimeSyncMessage.pb.h"

#include <google/protobuf/stubs/common.h>

void RegisterTimeSyncMessages()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Each generated identifier registers its extension when its file is initialised; naming both
    // here links the file into every binary that calls this.
    static_cast<void>(time_sync_request.number());
    static_cast<void>(time_sync_response.number());
}
