#pragma once

// The route "profile" of the local REST API: the process-wide per-function profiling switched on
// and off, its profilers reset and reported.
//   GET "info"                   {"enabled", "profilersCount"}, indented by four spaces; the
//                                count is 18446744073709551615 while profiling is off
//   GET "profilers"  ["json"]    one line: {"profilers": [{"name", "count", "avg", "min", "max",
//                                "sd"}, ...]} in name order with "json" (any case, any value),
//                                else {"text": [...]} with the lines of the registry's table;
//                                {} while profiling is off
//   PUT "enable" | "disable"     the switch on or off; the profilers stay
//   PUT "reset"                  every profiler emptied; 405 while profiling is off
// Durations are nanoseconds. Any other sub-path or verb answers 405.

#include "Rest/HttpHandler.h"

#include <memory>

class ProfileRest : public HttpHandler
{
public:
    static std::shared_ptr<ProfileRest> Create();

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
};
