#pragma once

// The parts of an HTTP request target that the local REST server routes by. Handlers of later
// routes may map what is left of the path onto files; so no handler may see a dot segment, and
// a name may not turn into two by an encoded '/'.

#include "Rest/HttpHandler.h"

#include <string>

struct RequestTarget
{
    // "/" and the percent-decoded segments joined by '/', with "." and ".." resolved (a ".."
    // above the root stays at the root) and empty segments left out.
    std::string path;
    // The query's pairs in order, '+' read as a space and percent escapes decoded.
    HttpParameters parameters;
};

// Parses an origin-form ("/a/b?q"), absolute-form ("http://host/a/b?q") or bare ("a/b") target;
// a fragment is ignored. Throws HttpErrorException 400 "The request target is not a valid URI."
// for a malformed percent escape, and 400 "The request path holds an encoded '/' or NUL." for a
// path segment that decodes to either. Keeps no copy of the raw query.
RequestTarget ParseRequestTarget(const std::string& target);
