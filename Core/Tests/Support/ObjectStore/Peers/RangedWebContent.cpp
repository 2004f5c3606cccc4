/*
 * Answers HTTP requests from a table of byte strings keyed by URL path. Set fills the table and
 * Answer reads it under the same mutex, so content may change while requests are running. Answer
 * settles an unknown path first, then HEAD, then whole-body and ranged reads.
 */
#include "Support/ObjectStore/Peers/RangedWebContent.h"

#include <algorithm>
#include <cstdint>
#include <utility>

void RangedWebContent::Set(const std::string& urlPath, std::string content)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_contents[urlPath] = std::move(content);
}

FaultReply RangedWebContent::Answer(const FaultRequest& request) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::string target = request.target.substr(0, request.target.find('?'));
    const auto found = m_contents.find(target);
    if (found == m_contents.end())
    {
        return FaultReply::Status(404, "missing");
    }
    // The reference points into the map, so it stays valid only because the lock is held until the
    // return.
    const std::string& content = found->second;
    FaultReply reply;
    if (request.method == "HEAD")
    {
        reply.raw =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n";
        return reply;
    }
    const std::string range = request.Header("range");
    // Empty content takes this way too, which keeps size() - 1 below from wrapping around.
    if (range.rfind("bytes=", 0) != 0 || content.empty())
    {
        return FaultReply::Status(200, content);
    }
    // With 10 bytes stored, "bytes=2-5" gives 4 bytes and "bytes 2-5/10"; "bytes=7-" and
    // "bytes=7-99" both end at byte 9.
    const std::uint64_t first = std::stoull(range.substr(6));
    const std::size_t dash = range.find('-');
    std::uint64_t last =
        dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : content.size() - 1;
    if (first >= content.size())
    {
        return FaultReply::Status(416);
    }
    last = std::min<std::uint64_t>(last, content.size() - 1);
    const std::string part = content.substr(first, last - first + 1);
    return FaultReply::Status(206, part,
                              "Content-Range: bytes " + std::to_string(first) + "-" +
                                  std::to_string(last) + "/" + std::to_string(content.size()) +
                                  "\r\n");
}
