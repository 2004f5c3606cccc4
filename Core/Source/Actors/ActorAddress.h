#pragma once

#include <string>
#include <string_view>

// The address of an actor of this process: "actor.direct://local/" + prefix + "/" + name.
std::string MakeLocalActorAddress(const std::string& prefix, const std::string& name);

// The address of an actor of another process, reached through the transport of the scheme:
// scheme + "://" + prefix + "/" + prefix + "/" + name.
std::string MakeRemoteActorAddress(const std::string& prefix, const std::string& name,
                                   const std::string& scheme);

// Whether `address` is a plain path (letters, digits, '.', '_', '~', '-' and '/', not beginning
// with "//"): an address without scheme, authority, query, fragment or escapes, whose path is
// the text itself. Such an address names an actor of this process without being parsed as a URI.
bool IsPlainActorPath(std::string_view address);
