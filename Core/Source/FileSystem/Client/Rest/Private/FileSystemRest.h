#pragma once

// The route "fs" of a linked filespace's local REST API: two read-only views, GET "perf" (the
// facade's operation counters, latency histograms and notification figures) and GET "stats"
// (entry counts, data size and used storage). Every request reads fresh figures; any other
// sub-path answers 200 with an empty body, and the other verbs 405.

#include "Rest/HttpHandler.h"

class FileSystem;

class FileSystemRest : public HttpHandler
{
public:
    // `fileSystem` is the facade, not owned; it must outlive the handler's registration. Null
    // makes "perf" and "stats" fail with InvalidStateException.
    explicit FileSystemRest(FileSystem* fileSystem);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    FileSystem* fileSystem;
};
