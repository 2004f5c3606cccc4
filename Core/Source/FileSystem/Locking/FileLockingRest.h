#pragma once

// The route "fileLocking" of a linked filespace's local REST API: GET "locks" lists the held
// file and parent-directory locks with their holders, as the file-system actor's lock audit
// reports them. "extended" and "resolvePaths" ("true" in any letter case sets them) choose the
// listing; every other sub-path and verb answers 405. The request blocks the REST thread until
// the audit is done, without a time limit.

#include "Actors/ActorRef.h"
#include "Actors/BoundedExternalQuery.h"
#include "Rest/HttpHandler.h"

class FileLockingRest : public HttpHandler
{
public:
    // `fileSystem` serves FileLockingAuditBase.
    // A listing that gets no answer within `answerLimit` fails with the time-out error naming
    // the actor.
    explicit FileLockingRest(ActorRef fileSystem,
                             std::chrono::milliseconds answerLimit = BoundaryAnswerLimit);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    ActorRef fileSystem;
    const std::chrono::milliseconds answerLimit;
};
