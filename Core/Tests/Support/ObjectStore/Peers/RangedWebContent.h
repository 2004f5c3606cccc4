#pragma once

// Bytes served by URL path as a plain HTTP server with ranged reads answers them: HEAD gives the
// length, a "Range: bytes=a-b" GET gives 206 with Content-Range, any other GET the whole body,
// an unknown path 404. The query is ignored. The handler of a FaultServer; thread-safe.
//
//     RangedWebContent content;
//     FaultServer web([&](const FaultRequest& request) { return content.Answer(request); });
//     content.Set("/file.bin", "bytes");

#include "Support/ObjectStore/Peers/FaultServer.h"

#include <map>
#include <mutex>
#include <string>

class RangedWebContent
{
public:
    // Serves `content` at `urlPath` ("/a/b") from now on, in place of what was there.
    void Set(const std::string& urlPath, std::string content);

    FaultReply Answer(const FaultRequest& request) const;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_contents;
};
