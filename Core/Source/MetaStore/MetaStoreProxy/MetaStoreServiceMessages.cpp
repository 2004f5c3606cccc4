#include "MetaStore/MetaStoreProxy/MetaStoreServiceMessages.h"

#include "MetaStore/MetaStoreProxy/MetaStoreService.pb.h"

#include <google/protobuf/stubs/common.h>

void RegisterMetaStoreServiceMessages()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Each generated identifier registers its extension when its file is initialised; naming
    // them here links the file into every binary that calls this.
    static_cast<void>(meta_store_request.number());
    static_cast<void>(meta_store_response.number());
    static_cast<void>(conflict_error.number());
    // The lite runtime builds an enum's name table on its first lookup.
    static_cast<void>(MetaStoreRequestType_Name(FETCH_DATA_REQUEST));
    static_cast<void>(MetaStoreResponseType_Name(FETCH_DATA_RESPONSE));
}
