/*
 * Joins actor addresses by plain concatenation, neither checking nor escaping the parts, and tells
 * plain paths from addresses that need URI parsing.
 */
#include "Actors/ActorAddress.h"

std::string MakeLocalActorAddress(const std::string& prefix, const std::string& name)
{
    return "actor.direct://local/" + prefix + "/" + name;
}

std::string MakeRemoteActorAddress(const std::string& prefix, const std::string& name,
                                   const std::string& scheme)
{
    return scheme + "://" + prefix + "/" + prefix + "/" + name;
}

bool IsPlainActorPath(std::string_view address)
{
    if (address.starts_with("//"))
    {
        return false;
    }
    for (const char c : address)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '~' || c == '-' ||
                           c == '/';
        if (!plain)
        {
            return false;
        }
    }
    return true;
}
