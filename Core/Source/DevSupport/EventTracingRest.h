#pragma once

// The route "trace" of the local REST API: the process's event tracing switched on and off,
// tracers started, their limit set, their events cleared, and recorded events dumped to a file.
//   GET "status"                             {"activeTracers", "enabled", "inactiveTracers",
//                                            "maxEvents"}
//   PUT "on"         ["tracers"]             tracing on; then "all" or a comma-separated list
//                                            of tracers started
//   PUT "off"                                tracing off; started marks stay
//   PUT "clear"                              every tracer emptied
//   PUT "configure"  ["maxEvents"]           the limit of events per tracer
//   PUT "dump"       "filename", "tracers"   recorded events written to the file
// Parameter names are compared exactly, the first pair of a name counting. Any other sub-path or
// verb answers 405; every failure leaves what the request had already changed.
//
// Dump files never leave the diagnostics folder of the configuration directory: "filename" is
// one plain name, written with mode 0600 and never through a symbolic link, because the name
// comes from whoever holds the REST token and the process may write where they may not.

#include "Rest/HttpHandler.h"

#include <filesystem>

class EventTracingRest : public HttpHandler
{
public:
    // `configurationDirectory` holds the diagnostics folder of dumps; empty when the process has
    // none (an ephemeral daemon), which refuses every dump.
    explicit EventTracingRest(std::filesystem::path configurationDirectory);

    // Writes the status object.
    static void GetStatus(std::ostream& reply);

    // Throws InvalidArgumentException "No filename specified to dump the traces in." without
    // "filename", "No tracers to dump." without "tracers", the dump's InvalidArgumentException
    // for a name that is not one plain path component (a separator, "." or ".."), and
    // InvalidStateException "Tracing is not currently enabled." while tracing is off, and
    // InvalidStateException without a configuration directory. An empty name writes the
    // manager's default file name.
    void DumpTracing(const HttpParameters& parameters);

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    std::filesystem::path configurationDirectory;
};
