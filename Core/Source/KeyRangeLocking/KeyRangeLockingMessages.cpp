#include "KeyRangeLocking/KeyRangeLockingMessages.h"

#include "KeyRangeLocking/KeyRangeLocking.pb.h"

#include <google/protobuf/stubs/common.h>

void RegisterKeyRangeLockingMessages()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Each generated identifier registers its extension when its file is initialised; naming both
    // here links the file into every binary that calls this.
    static_cast<void>(key_range_locking_request.number());
    static_cast<void>(key_range_locking_response.number());
    // The lite runtime builds an enum's name table on its first lookup.
    static_cast<void>(KeyRangeLockingRequestType_Name(LOCK));
    static_cast<void>(LockTypeCode_Name(NIL));
}
