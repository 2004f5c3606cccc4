#pragma once

// Finds the local TCP ports on which clients of major version 3 or later serve their local REST
// API: the calling user's listening IPv4 ports inside a fixed window, each asked for "app/info"
// with the token that the client published for that port (RestTokenFolder). A port without a
// published token is dropped without any traffic, and so is one whose answer is not the
// information document of a client.
//
// Stateless: static operations that run on the caller's thread; each probe has its own client.

#include "Rest/HttpClient.h"

#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZeltoPortFinder
{
public:
    static constexpr uint16_t LowestProbedPort = 7778;
    static constexpr uint16_t HighestProbedPort = 19278;
    static constexpr uint8_t LowestAcceptedMajorVersion = 3;
    static constexpr int ProbeTimeoutSeconds = 10;
    static constexpr const char* ProbeAddress = "127.0.0.1";

    // The token published for a port; none when there is none (or it cannot be read).
    using TokenLookup = std::function<std::optional<std::string>(uint16_t port)>;

    // The calling user's listening ports (GetListeningTcpPorts) that FilterPortsByProductVersion
    // keeps. Throws as that does.
    static std::vector<uint16_t> FindClientPorts(const std::atomic<bool>& stop);

    // Removes in place, keeping the order of the rest, every port outside the window and every
    // port whose client does not report a major version of LowestAcceptedMajorVersion or more.
    // Reads `stop` once before each port, never for an empty list; throws InvalidStateException
    // "Zelto daemon is stopping" when it is set (the list is then of no use). `tokens` defaults
    // to the user's RestTokenFolder.
    static void FilterPortsByProductVersion(std::vector<uint16_t>* ports,
                                            const std::atomic<bool>& stop,
                                            const TokenLookup& tokens = {});

    // The major version that the client on the port reports, asked with the port's token; none
    // when there is no token, the request fails, or the answer lacks the version or is
    // malformed (a debug line says which). Never throws.
    static std::optional<uint8_t> QueryMajorVersion(uint16_t port, const TokenLookup& tokens = {});

    // A client whose session goes to the endpoint with the probe time limit.
    static std::unique_ptr<HttpClient>
    MakeHttpClient(const boost::asio::ip::tcp::endpoint& endpoint);

    // The token lookup over the user's RestTokenFolder; a folder or file that is refused reads
    // as no token (with a debug line).
    static std::optional<std::string> LookUpPublishedToken(uint16_t port);

    // Overwrites the value of the "Authorization" line with zeros (its length stays); other lines
    // are left as they are. The probe calls it, and wipes the token itself, on every way out.
    static void WipeAuthorization(HttpHeaders& headers);
};
