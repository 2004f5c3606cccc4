// The forwarding cache proxy as a process, for tests outside C++ (the Python ones):
//
//     zeltorane-forwarding-cache-proxy <upstream port>
//
// serves the proxy on a free 127.0.0.1 port, writes that port as the first line of its output,
// and then answers every line it reads with "<forwarded> <hits> <misses>". It ends when its
// input closes, so a test that dies takes its proxy with it.

#include "Support/ObjectStore/Peers/ForwardingCacheProxy.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    std::uint16_t upstreamPort = 0;
    const std::string_view text = argc == 2 ? std::string_view(argv[1]) : std::string_view();
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), upstreamPort);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        upstreamPort == 0)
    {
        std::cerr << "usage: zeltorane-forwarding-cache-proxy <upstream port 1-65535>\n";
        return 2;
    }
    // Before any thread of the server can reach curl: the implicit set-up is not thread-safe.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    {
        std::cerr << "curl could not be set up\n";
        return 1;
    }
    int status = 0;
    try
    {
        ForwardingCacheProxy proxy(upstreamPort);
        std::cout << proxy.Port() << std::endl;
        for (std::string line; std::getline(std::cin, line);)
        {
            std::cout << proxy.Forwarded() << ' ' << proxy.Hits() << ' ' << proxy.Misses()
                      << std::endl;
        }
    }
    catch (const std::exception& failure)
    {
        std::cerr << "the proxy failed: " << failure.what() << '\n';
        status = 1;
    }
    curl_global_cleanup();
    return status;
}
