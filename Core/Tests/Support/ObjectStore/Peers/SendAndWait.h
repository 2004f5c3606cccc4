#pragma once

#include "ObjectStore/Common/Http/CurlEngine.h"

#include <future>
#include <memory>

// Sends the exchange on the engine and blocks the calling (test) thread until it completes.
inline HttpResponse SendAndWait(CurlEngine& engine, std::shared_ptr<HttpRequest> request)
{
    std::promise<HttpResponse> done;
    auto answer = done.get_future();
    engine.Send(std::move(request),
                [&done](HttpResponse&& response) { done.set_value(std::move(response)); });
    return answer.get();
}
