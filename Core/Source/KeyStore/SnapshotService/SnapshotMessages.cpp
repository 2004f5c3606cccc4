#include "KeyStore/SnapshotService/SnapshotMessages.h"

#include "KeyStore/SnapshotService/SnapshotRequest.pb.h"

#include <google/protobuf/stubs/common.h>

void RegisterSnapshotMessages()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Each generated identifier registers its extension when its file is initialised; naming both
    // here links the file into every binary that calls this.
    static_cast<void>(snapshot_request.number());
    static_cast<void>(snapshot_response.number());
    // The lite runtime builds an enum's name table on its first lookup.
    static_cast<void>(
        SnapshotRequestMsg_RequestType_Name(SnapshotRequestMsg::CREATE_SNAPSHOT_REQUEST));
}
