#include "MetaStore/Common/ConflictExtendedException.h"

namespace {
std::string JoinKeyValues(const std::vector<BoxedKeyValue>& keyValues)
{
    std::string text;
    for (const BoxedKeyValue& keyValue : keyValues)
    {
        text += keyValue.ToString();
        text += "; ";
    }
    return text;
}
} // namespace

ConflictExtendedException::ConflictExtendedException(std::vector<BoxedKeyValue>&& rejected)
    : ConflictException(JoinKeyValues(rejected))
    , keyValues(std::move(rejected))
{}
