#pragma once

// Runs an exchange on the engine and answers an actor's query with its outcome: the calling
// actor awaits the returned future while it serves other calls. `complete` turns the response
// into the result, or throws the failure the caller receives; it runs on the engine's thread,
// after the engine has let go of the request's buffers, and must touch no actor state.
//
//     auto future = SendHttpQuery<ObjectInfo>(engine, request, GetSelfWeak(),
//         [](HttpResponse& response) { return ToObjectInfo(response); });
//     ObjectInfo info = Await(future);

#include "Actors/ActorRef.h"
#include "Actors/PromiseMessage.h"
#include "Actors/QueryMessage.h"
#include "Actors/ResultMessage.h"
#include "ObjectStore/Common/Http/CurlEngine.h"

#include <functional>
#include <memory>
#include <type_traits>

template <typename R>
FutureRef<R> SendHttpQuery(CurlEngine& engine, std::shared_ptr<HttpRequest> request,
                           const ActorRefWeak& caller,
                           std::function<R(HttpResponse& response)> complete)
{
    auto query = std::make_shared<Query<R>>(caller, nullptr, std::make_unique<Promise<R>>());
    FutureRef<R> future = query->GetTypedFuture();
    engine.Send(std::move(request), [query, complete = std::move(complete)](
                                        HttpResponse&& response) mutable {
        try
        {
            if constexpr (std::is_void_v<R>)
            {
                complete(response);
                query->SetResult(std::make_unique<ResultMessage<void>>());
            }
            else
            {
                query->SetResult(std::make_unique<ResultMessage<R>>(complete(response)));
            }
        }
        catch (...)
        {
            query->SetException(std::current_exception());
        }
    });
    return future;
}
