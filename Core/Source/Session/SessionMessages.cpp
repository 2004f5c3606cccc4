#include "Session/SessionMessages.h"

#include "Session/AuthMessage.pb.h"
#include "Session/SessionRequest.pb.h"

#include <google/protobuf/stubs/common.h>

void RegisterSessionMessages()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Each generated identifier registers its extension when its file is initialised; naming all
    // four here links both files into every binary that calls this.
    static_cast<void>(auth_request.number());
    static_cast<void>(auth_response.number());
    static_cast<void>(session_request.number());
    static_cast<void>(session_response.number());
    // The lite runtime builds an enum's name table on its first lookup.
    static_cast<void>(AuthRequestMsg_Type_Name(AuthRequestMsg::INIT));
    static_cast<void>(SessionRequestMsg_Type_Name(SessionRequestMsg::LEGACY_LOGIN));
}
