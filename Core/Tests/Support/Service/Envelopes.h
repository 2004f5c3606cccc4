#pragma once

// Hub service envelopes with their required fields set (request id 1, version 3.7, success) and
// no payload, for message tests and benchmarks that add a service's extension to them.

#include "Service/ServiceBase/ServiceBase.pb.h"

namespace ServiceTest {

inline ServiceBaseProto::RequestMsg MinimalRequestEnvelope()
{
    ServiceBaseProto::RequestMsg request;
    request.set_request_id(1);
    request.set_client_major(3);
    request.set_client_minor(7);
    return request;
}

inline ServiceBaseProto::ResponseMsg MinimalResponseEnvelope()
{
    ServiceBaseProto::ResponseMsg response;
    response.set_request_id(1);
    response.mutable_error()->set_type(ServiceBaseProto::Success);
    response.set_server_major(3);
    response.set_server_minor(7);
    return response;
}

} // namespace ServiceTest
