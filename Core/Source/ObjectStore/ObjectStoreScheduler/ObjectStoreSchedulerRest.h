#pragma once

// The route "objectstore" of a linked filespace's local REST API, in front of the
// "ObjectScheduler" actor:
// - GET "info" and "perf": the scheduler's state and statistics as JSON objects;
// - PUT "up" and "down": Connect and Disconnect (maintenance switches the store off and on);
// - PUT "config": the retry time and the GET and PUT limits, from the query parameters
//   "maxRetryTime", "getMaxRequests", "getCongestionIncreaseAddend",
//   "getCongestionDecreaseFactor" and their "put" forms.
// A GET waits at most its answer limit for the scheduler's answer; a PUT waits without a
// time-out, since a time-out would report as failed a change that then happens. The handler
// keeps nothing.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

class ObjectStoreSchedulerRest : public HttpHandler
{
public:
    // `scheduler` serves ObjectStoreSchedulerBase.
    // A statistics request that gets no answer within `answerLimit` fails with the
    // time-out error naming the actor.
    explicit ObjectStoreSchedulerRest(ActorRef scheduler,
                                      std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~ObjectStoreSchedulerRest() override = default;

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    // PUT "config" walks the parameters in request order: every "maxRetryTime" is applied when
    // it is met; the limits are sent after the walk, GET before PUT. A value that does not
    // convert throws boost::bad_lexical_cast (answered 400): the retry times met before it stay
    // applied and no limits are sent. Other names are ignored.
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    void Configure(const ActorRef& target, const HttpParameters& parameters);

    ActorRef scheduler;
    const std::chrono::milliseconds answerLimit;
};
