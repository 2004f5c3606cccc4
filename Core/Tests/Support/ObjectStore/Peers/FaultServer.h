#pragma once

// A scripted HTTP/1.1 server on 127.0.0.1 and a free port for the fault tests of the HTTP
// layers: each request is answered by the test's handler, whose reply may be any bytes (a
// wrong length, a cut body, an ignored Range), may stall before or in the middle of them, and
// may close the connection. Requests are recorded. Runs on threads of its own; thread-safe.
//
//     FaultServer server([](const FaultRequest& request) {
//         return FaultReply::Status(503, "<Error><Code>SlowDown</Code></Error>");
//     });
//     ... send to server.Url() + "/bucket/key" ...
//     EXPECT_EQ(server.Requests().at(0).method, "GET");

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct FaultRequest
{
    std::string method;
    // The request target as sent ("/bucket/key?x=1"); absolute for a request through a proxy.
    std::string target;
    // Names lower-cased.
    std::map<std::string, std::string> headers;
    std::string body;

    std::string Header(const std::string& name) const;
};

struct FaultReply
{
    // The bytes written back, status line included.
    std::string raw;
    // Written only up to here, then the connection is closed (a cut answer).
    std::size_t cutAfter = std::string::npos;
    // Milliseconds of silence before the first byte / after `stallAfter` bytes.
    int stallMs = 0;
    std::size_t stallAfter = 0;
    // After the stall, the rest is written in chunks of this many bytes with `trickleMs` of
    // silence between them (a slow answer that keeps making progress); 0: at once.
    std::size_t trickleBytes = 0;
    int trickleMs = 0;
    // The connection is closed after the reply.
    bool close = false;

    // A complete answer with that status, Content-Length and body, plus extra header lines
    // ("Name: value\r\n" each).
    static FaultReply Status(int code, const std::string& body = {},
                             const std::string& extraHeaders = {});
};

class FaultServer
{
public:
    using Handler = std::function<FaultReply(const FaultRequest& request)>;

    // Listens on `port`, or on a free one when it is 0 (a restarted server takes its old port).
    explicit FaultServer(Handler handler, std::uint16_t port = 0);
    // Closes the listening socket and every connection, and joins the threads.
    ~FaultServer();

    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    void SetHandler(Handler handler);
    std::uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>".
    std::string Url() const;
    std::vector<FaultRequest> Requests() const;

private:
    void Accept();
    void Serve(int fd);

    mutable std::mutex m_mutex;
    Handler m_handler;
    std::vector<FaultRequest> m_requests;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::vector<int> m_connections;
    std::list<std::thread> m_threads;
    std::thread m_acceptor;
};
