#pragma once

#include "Actors/ActorRef.h"

#include <string>

namespace Poco {
class URI;
}

// A way to reach actors in another process, registered with the actor system under the URI
// scheme it serves.
class Transport
{
public:
    virtual ~Transport() = default;

    // Starts the transport's own threads.
    virtual void Start() = 0;

    // Stops its connections and threads; a transport that was never started does nothing.
    virtual void Stop() = 0;

    // The URI scheme served, for instance "actor.tcp".
    virtual std::string GetScheme() const = 0;

    // A reference to the remote actor at the parsed address; connects nothing yet.
    virtual ActorRef GetActor(const Poco::URI& address) = 0;
};
