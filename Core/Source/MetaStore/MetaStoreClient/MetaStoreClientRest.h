#pragma once

// The route "metastore" of a linked filespace, in front of its client metadata store actor:
// GET "stats" answers the store's performance report as one flat JSON object, GET "info" its
// short cache report, PUT "drop" has the store evict its whole metadata cache (200, empty body).
// Every request is one query to the actor; the statistics go in the top band of its mailbox
// (priority 10) so that a busy store still answers them first. Every other path and verb is
// refused with NotImplementedException (405).

#include "Actors/BoundedExternalQuery.h"
#include "MetaStore/MetaStoreClient/MetaStoreRest.h"

#include <chrono>

class MetaStoreClientRest : public MetaStoreRest
{
public:
    // `metaStore` serves MetaStoreControlInternal and MetaStoreCacheControl. A statistics
    // request that gets no answer within `answerLimit` fails with the time-out error naming
    // the actor.
    explicit MetaStoreClientRest(ActorRef metaStore,
                                 std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);
    ~MetaStoreClientRest() override = default;

protected:
    // A GET waits at most the answer limit; "drop" blocks without time-out until the actor
    // answers, since a time-out would report as failed an eviction that then happens. The
    // actor's error (a store without a cache stage refuses "drop" with
    // NotImplementedException), or the broken promise of a query it discarded, is rethrown
    // unchanged. The handler's mutex is held meanwhile, so a long "drop" holds back the other
    // requests of this route.
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    const std::chrono::milliseconds answerLimit;
};
