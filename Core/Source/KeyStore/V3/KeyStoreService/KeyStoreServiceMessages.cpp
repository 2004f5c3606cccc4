#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"

#include "KeyStore/V3/KeyStoreService/StoreRequestV3.pb.h"

#include <google/protobuf/stubs/common.h>

namespace V3 {

void RegisterKeyStoreServiceMessages()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Each generated identifier registers its extension when its file is initialised; naming both
    // here links the file into every binary that calls this.
    static_cast<void>(key_store_request.number());
    static_cast<void>(key_store_response.number());
    // The lite runtime builds an enum's name table on its first lookup.
    static_cast<void>(
        KeyStoreRequestMsg_RequestType_Name(KeyStoreRequestMsg::GET_SYNC_TIME_REQUEST));
}

} // namespace V3
