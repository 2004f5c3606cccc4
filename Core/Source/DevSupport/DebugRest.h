#pragma once

// The route "debug" of the local REST API: the debug-point registry reported, its points armed
// and disarmed, its events fired and its conditions set and reset.
//   GET "info"                                      {"debugActionsCount", "debugConditonsCount",
//                                                   "debugEventsCount", "debugPointsCount",
//                                                   "enabled"}
//   GET "points" | "actions" | "events" | "conditions"
//                                                   {"debugPoints"} | {"actions"} | {"events"} |
//                                                   {"conditions"}: the names in byte order
//   PUT "arm"      "point", "action", ["times"], ["step"]
//   PUT "disarm"   "point"
//   PUT "trigger"  "event"
//   PUT "set"      "condition", ["timesToOccur"]
//   PUT "reset"    "condition"
// GET replies are indented by four spaces; PUT replies are empty. Parameter names are compared
// exactly. "arm" takes the last pair of each name, the other operations the first. Numbers are
// signed 32-bit decimals; one that is not fails the request with the conversion's own error.
// Any other sub-path or verb answers 405, and a refused request leaves the registry as it was.
// ("debugConditonsCount" is spelled so on purpose: the tools that read it expect that key.)

#include "DevSupport/DebugPointControl.h"
#include "Rest/HttpHandler.h"

#include <memory>

class DebugRest : public HttpHandler
{
public:
    // REQUIRES: `control` is not null.
    explicit DebugRest(std::shared_ptr<DebugPointControl> control);

    // A handler over the process's registry; null while the registry is not enabled, since then
    // nothing it arms or sets would ever be asked.
    static std::shared_ptr<DebugRest> Create();

protected:
    void HttpGet(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;
    void HttpPut(const std::string& path, const HttpHeaders& headers,
                 const HttpParameters& parameters, std::istream* body,
                 std::ostream* reply) override;

private:
    // Throws InvalidArgumentException "step cannot be 0" for a step of 0, then "debug/arm
    // requires both 'point' and 'action' parameters" for a missing or empty point or action.
    void Arm(const HttpParameters& parameters);
    // Throws InvalidArgumentException "disarm requires a 'point' parameter" without "point".
    void Disarm(const HttpParameters& parameters);
    // Throws InvalidArgumentException "fire requires an 'event' name of an existing event"
    // for a missing or empty name and for a name the registry does not know.
    void Trigger(const HttpParameters& parameters);
    // Throws InvalidArgumentException "set requires a 'condition' parameter" without
    // "condition".
    void Set(const HttpParameters& parameters);
    // Throws InvalidArgumentException "reset requires a 'condition' parameter" without
    // "condition".
    void Reset(const HttpParameters& parameters);

    const std::shared_ptr<DebugPointControl> control;
};
