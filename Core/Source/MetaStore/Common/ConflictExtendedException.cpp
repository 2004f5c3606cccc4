/*
 * Turns rejected key/values into the exception's message and keeps them for the handler.
 */
#include "MetaStore/Common/ConflictExtendedException.h"

#include "MetaStore/Common/BriefTexts.h"

namespace {
std::string JoinKeyValues(const std::vector<BoxedKeyValue>& keyValues)
{
    std::string text;
    for (const BoxedKeyValue& keyValue : keyValues)
    {
        text += BriefTexts::KeyValue(keyValue);
        text += "; ";
    }
    return text;
}
} // namespace

// The base is initialised before the member, so the message is read from the list before it is
// moved.
ConflictExtendedException::ConflictExtendedException(std::vector<BoxedKeyValue>&& rejected)
    : ConflictException(JoinKeyValues(rejected))
    , keyValues(std::move(rejected))
{}
