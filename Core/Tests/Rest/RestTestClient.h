#pragma once

// Test support: one HTTP request to a local REST service, with its token unless told otherwise.

#include "Rest/RestfulServiceBase.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <string>
#include <utility>
#include <vector>

struct RestReply
{
    int status = 0;
    std::string body;
    std::string contentType;
};

// `host` replaces the default Host (127.0.0.1:<port>) when not empty.
inline RestReply SendRest(RestfulServiceBase& service, uint16_t port, const std::string& method,
                          const std::string& uri, const std::string& host = "",
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          bool withToken = true)
{
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest message(method, uri, Poco::Net::HTTPMessage::HTTP_1_1);
    message.setHost(host.empty() ? "127.0.0.1:" + std::to_string(port) : host);
    if (withToken)
    {
        message.set("Authorization", "Bearer " + std::string(service.GetAccessToken()));
    }
    for (const auto& [name, value] : headers)
    {
        message.add(name, value);
    }
    session.sendRequest(message);
    Poco::Net::HTTPResponse response;
    std::istream& stream = session.receiveResponse(response);
    RestReply reply;
    reply.status = response.getStatus();
    reply.contentType = response.getContentType();
    Poco::StreamCopier::copyToString(stream, reply.body);
    return reply;
}
