// A program that names nothing of the key-store service's generated code and only calls
// V3::RegisterKeyStoreServiceMessages: when the static library's generated file were left out of
// the link, extension 101 would not be registered and the envelopes below would keep their
// payload among their unknown bytes. Exits 0 when both envelopes parse it as a typed extension.

#include "KeyStore/V3/KeyStoreService/KeyStoreServiceMessages.h"
#include "Service/ServiceBase/ServiceBase.pb.h"

#include <cstdio>
#include <string>

int main()
{
    V3::RegisterKeyStoreServiceMessages();
    // Request id 1, client version 3.7, then extension 101: a GET_SYNC_TIME_REQUEST.
    const std::string request("\x08\x01\x18\x03\x20\x07\xAA\x06\x02\x08\x01", 11);
    ServiceBaseProto::RequestMsg requestEnvelope;
    // Extension 101 of a response: one pair with an empty key and an empty value.
    const std::string response("\xAA\x06\x06\x0A\x04\x0A\x00\x12\x00", 9);
    ServiceBaseProto::ResponseMsg responseEnvelope;
    if (!requestEnvelope.ParsePartialFromString(request) ||
        !responseEnvelope.ParsePartialFromString(response))
    {
        std::fputs("the envelopes did not parse\n", stderr);
        return 2;
    }
    if (!requestEnvelope.unknown_fields().empty() || !responseEnvelope.unknown_fields().empty())
    {
        std::fputs("extension 101 is not registered: its bytes stayed unknown\n", stderr);
        return 1;
    }
    return 0;
}
