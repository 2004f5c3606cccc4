#include "Rendezvous/RendezvousService/RendezvousMessages.h"

#include "Rendezvous/RendezvousService/Rendezvous.pb.h"

#include <google/protobuf/stubs/common.h>

void RegisterRendezvousMessages()
{
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // Each generated identifier registers its extension when its file is initialised; naming both
    // here links the file into every binary that calls this.
    static_cast<void>(rendezvous_request.number());
    static_cast<void>(rendezvous_response.number());
    // The lite runtime builds an enum's name table on its first lookup.
    static_cast<void>(RendezvousMsg_RequestType_Name(RendezvousMsg::REGISTER));
}
