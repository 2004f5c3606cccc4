/*
 * Serves HTTP/1.1 on loopback with raw reply bytes that a handler makes up. One thread accepts
 * connections and starts a further thread for each, which cuts requests out of a growing byte
 * buffer, records them, asks the handler and writes the reply with its cut, stall and trickle. A
 * mutex guards the handler, the recorded requests and the open descriptors, while an atomic flag
 * ends the loops. Waits are sliced so that destruction, which joins the threads, is not held up by
 * a silent peer or a long stall.
 */
#include "Support/ObjectStore/Peers/FaultServer.h"

#include "Support/Peers/PeerProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace FaultServerLocal {

// Header names are stored and looked up through this, which makes the match case-insensitive. The
// lambda takes unsigned char because std::tolower is undefined for negative values.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Waits for readable data up to 100 ms at a time while the server runs; false when it stops or
// the peer closed.
bool ReadSome(int fd, std::string& into, const std::atomic<bool>& stopping)
{
    while (!stopping)
    {
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, 100);
        if (ready < 0)
        {
            return false;
        }
        if (ready == 0)
        {
            continue;
        }
        char buffer[65536];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly end of the stream, which is also what the destructor's shutdown
        // produces here.
        if (got <= 0)
        {
            return false;
        }
        into.append(buffer, static_cast<std::size_t>(got));
        return true;
    }
    return false;
}

bool WriteAll(int fd, const char* data, std::size_t length)
{
    while (length > 0)
    {
        // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return; SIGPIPE would by default end the whole test process.
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent <= 0)
        {
            return false;
        }
        data += sent;
        length -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Sleeps in 5 ms slices so that a stall of many seconds still ends soon after stopping is set; 0
// ms returns at once.
void Sleep(int ms, const std::atomic<bool>& stopping)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < end)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace FaultServerLocal

std::string FaultRequest::Header(const std::string& name) const
{
    // An absent header and one with an empty value both come back as an empty string.
    const auto found = headers.find(FaultServerLocal::Lower(name));
    return found == headers.end() ? std::string() : found->second;
}

FaultReply FaultReply::Status(int code, const std::string& body, const std::string& extraHeaders)
{
    // Status(503, "busy") gives "HTTP/1.1 503 Status", "Content-Length: 4", a blank line and
    // "busy". Extra headers stand before the blank line, so each must bring its own line end.
    FaultReply reply;
    reply.raw = "HTTP/1.1 " + std::to_string(code) +
                " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                extraHeaders + "\r\n" + body;
    return reply;
}

FaultServer::FaultServer(Handler handler, std::uint16_t port)
    : m_handler(std::move(handler))
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a restarted server bind its old port while connections of the earlier one linger in
    // TIME_WAIT.
    int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0)
    {
        throw std::runtime_error("The fault server cannot listen");
    }
    // With port 0 the kernel picks the port at bind, so the real number is read back here.
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
}

FaultServer::~FaultServer()
{
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR);
    // Joined first: from here on nothing adds to m_connections or m_threads, so the thread list
    // can be walked without the lock.
    m_acceptor.join();
    ::close(m_listener);
    {
        // Only shuts the sockets down, which wakes their threads; each thread closes its own
        // descriptor. The lock must be released before the joins because closeConnection takes it.
        std::lock_guard lock(m_mutex);
        for (int fd : m_connections)
        {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    for (auto& thread : m_threads)
    {
        thread.join();
    }
}

void FaultServer::SetHandler(Handler handler)
{
    // A request that has already copied the old handler is still answered by it.
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::string FaultServer::Url() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<FaultRequest> FaultServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

void FaultServer::Accept()
{
    while (!m_stopping)
    {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0)
        {
            continue;
        }
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
        {
            continue;
        }
        // Without Nagle's delay, trickled chunks leave when written and keep their timing.
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard lock(m_mutex);
        m_connections.push_back(fd);
        m_threads.emplace_back([this, fd] { Serve(fd); });
    }
}

void FaultServer::Serve(int fd)
{
    // Removal and close share one lock, so the destructor cannot shut down a descriptor number
    // that was closed and given to something else.
    const auto closeConnection = [this, fd] {
        std::lock_guard lock(m_mutex);
        m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), fd),
                            m_connections.end());
        ::close(fd);
    };
    // Holds bytes read but not yet used; what follows one request's body is the start of the next.
    std::string pending;
    for (;;)
    {
        std::size_t headerEnd;
        while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos)
        {
            if (!FaultServerLocal::ReadSome(fd, pending, m_stopping))
            {
                closeConnection();
                return;
            }
        }
        FaultRequest request;
        const std::string head = pending.substr(0, headerEnd);
        pending.erase(0, headerEnd + 4);
        std::size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        // For "GET /b/k?x=1 HTTP/1.1" the spaces are at 3 and 12, so the target is the 8
        // characters from 4.
        const std::size_t firstSpace = requestLine.find(' ');
        const std::size_t secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        while (lineEnd != std::string::npos)
        {
            // The last header line has no line end left in `head`, so npos there means "take the
            // rest" and ends the loop. Of repeated headers the last one stays.
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(
                start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos)
            {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                request.headers[FaultServerLocal::Lower(line.substr(0, colon))] = value;
            }
        }
        const std::string lengthText = request.Header("content-length");
        const std::size_t bodyLength = lengthText.empty() ? 0 : std::stoul(lengthText);
        while (pending.size() < bodyLength)
        {
            if (!FaultServerLocal::ReadSome(fd, pending, m_stopping))
            {
                closeConnection();
                return;
            }
        }
        request.body = pending.substr(0, bodyLength);
        pending.erase(0, bodyLength);

        Handler handler;
        {
            // Recorded before the handler runs, so a test sees the request even while its reply
            // stalls. The handler is copied and called outside the lock: it may run on several
            // connections at once and must allow for that.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
            handler = m_handler;
        }
        const FaultReply reply = handler(request);
        // With 100 raw bytes, cutAfter 60, stallAfter 20 and trickleBytes 15, 20 bytes go out, the
        // stall follows, then chunks of 15, 15 and 10.
        const std::size_t end = std::min(reply.cutAfter, reply.raw.size());
        const std::size_t stallAt = std::min(reply.stallAfter, end);
        bool open = FaultServerLocal::WriteAll(fd, reply.raw.data(), stallAt);
        FaultServerLocal::Sleep(reply.stallMs, m_stopping);
        // A step of 0 would never advance; `end` covers the remainder in one write.
        const std::size_t chunk = reply.trickleBytes == 0 ? end : reply.trickleBytes;
        for (std::size_t at = stallAt; open && at < end; at += chunk)
        {
            if (at != stallAt)
            {
                FaultServerLocal::Sleep(reply.trickleMs, m_stopping);
            }
            open = FaultServerLocal::WriteAll(fd, reply.raw.data() + at, std::min(chunk, end - at));
        }
        // A cut reply has to close, or the client would keep waiting for the missing bytes.
        // Otherwise the connection stays open for its next request.
        if (!open || reply.close || end < reply.raw.size() || m_stopping)
        {
            ::shutdown(fd, SHUT_RDWR);
            closeConnection();
            return;
        }
    }
}
