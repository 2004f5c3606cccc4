/*
 * Uses one text for the warning and the TimeoutException, so log and error agree; an empty target
 * gives an empty name instead of being dereferenced.
 */
#include "Actors/BoundedExternalQuery.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"

#include <string>

void ThrowUnansweredQuery(const ActorRef& target, std::chrono::milliseconds limit)
{
    const std::string text = "The actor \"" + (target ? target->GetName() : std::string()) +
                             "\" did not answer within " + std::to_string(limit.count()) + " ms";
    GetDefaultLogger().Log(LogLevel::Warning, text);
    THROW_EXCEPTION(TimeoutException(text));
}
