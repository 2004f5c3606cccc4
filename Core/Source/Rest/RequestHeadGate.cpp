#include "Rest/RequestHeadGate.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <istream>
#include <streambuf>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Hands the parser whole lines only, as the server's header stream reads them from the socket,
// and stops after a line of two characters, as that stream does. Notes when the parser asks
// for a line that has not arrived: the server's thread would wait for it.
class LineFeed : public std::streambuf
{
public:
    explicit LineFeed(std::string_view bytes)
        : bytes(bytes)
    {}

    bool WantedMore() const { return wantedMore; }

protected:
    int_type underflow() override
    {
        if (gptr() < egptr())
        {
            return traits_type::to_int_type(*gptr());
        }
        if (ended)
        {
            return traits_type::eof();
        }
        const size_t begin = next;
        const size_t lineEnd = bytes.find('\n', begin);
        if (lineEnd == std::string_view::npos)
        {
            wantedMore = true;
            return traits_type::eof();
        }
        next = lineEnd + 1;
        ended = next - begin == 2;
        // Never written: the parser only reads and puts back what it read.
        char* base = const_cast<char*>(bytes.data());
        setg(base, base + begin, base + next);
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string_view bytes;
    size_t next = 0;
    bool ended = false;
    bool wantedMore = false;
};

// Whether the library's request parser, fed `bytes` as the server feeds it, finishes (well or
// with an error) without asking for another byte.
bool ParserNeedsNoMore(std::string_view bytes)
{
    LineFeed feed(bytes);
    std::istream stream(&feed);
    Poco::Net::HTTPRequest request;
    try
    {
        request.read(stream);
    }
    catch (const Poco::Exception&)
    {
        // The server's parser fails at the same place and answers 400 itself.
    }
    return !feed.WantedMore();
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One past the end of the first empty line after `from`, or npos.
size_t BlankLineEnd(std::string_view bytes, size_t from)
{
    for (size_t i = bytes.find('\n', from); i != std::string_view::npos;
         i = bytes.find('\n', i + 1))
    {
        if (i + 1 < bytes.size() && bytes[i + 1] == '\n')
        {
            return i + 2;
        }
        if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n')
        {
            return i + 3;
        }
    }
    return std::string_view::npos;
}

constexpr std::string_view timedOut = "HTTP/1.1 408 Request Timeout\r\n";
constexpr std::string_view tooLarge = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
constexpr std::string_view malformed = "HTTP/1.1 400 Bad Request\r\n";
constexpr std::string_view crowded = "HTTP/1.1 503 Service Unavailable\r\n";

struct Waiting
{
    Poco::Net::StreamSocket socket;
    Clock::time_point deadline;
    // Bytes seen at the last look; the socket wakes the gate again only when it has more.
    size_t seen = 0;
    // The first byte of the request line (leading white space is skipped, as the parser does).
    size_t start = std::string_view::npos;
    bool done = false;
};

enum class Look
{
    Wait,
    Complete,
    Gone,
    TooLarge,
    Malformed,
};

int FdOf(const Poco::Net::Socket& socket)
{
    return socket.impl()->sockfd();
}

void SetLowWater(const Poco::Net::Socket& socket, size_t bytes)
{
    const int value = static_cast<int>(bytes);
    ::setsockopt(FdOf(socket), SOL_SOCKET, SO_RCVLOWAT, &value, sizeof(value));
}

// Answers with `status` and closes.
void Refuse(Waiting& connection, std::string_view status, std::vector<char>& buffer)
{
    connection.done = true;
    try
    {
        const int fd = FdOf(connection.socket);
        SetLowWater(connection.socket, 1);
        // Unread bytes would turn the close into a reset, which can overtake the status.
        for (int round = 0; round < 4 && ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0;
             ++round)
        {}
        const std::string reply =
            std::string(status) + "Content-Length: 0\r\nConnection: close\r\n\r\n";
        [[maybe_unused]] const ssize_t sent =
            ::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        connection.socket.close();
    }
    catch (const Poco::Exception&)
    {
        // Gone already.
    }
}

// Peeks at what has arrived; `buffer` bounds the head.
Look LookAt(Waiting& connection, std::vector<char>& buffer)
{
    const ssize_t received =
        ::recv(FdOf(connection.socket), buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (received < 0)
    {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Look::Wait : Look::Gone;
    }
    const auto size = static_cast<size_t>(received);
    // Woken without a new byte: the peer has ended its side before the head did.
    if (size <= connection.seen)
    {
        return Look::Gone;
    }
    const std::string_view bytes(buffer.data(), size);
    if (connection.start == std::string_view::npos)
    {
        const auto first = std::find_if(bytes.begin() + static_cast<long>(connection.seen),
                                        bytes.end(), [](char c) { return !IsSpace(c); });
        if (first != bytes.end())
        {
            connection.start = static_cast<size_t>(first - bytes.begin());
        }
    }
    if (connection.start != std::string_view::npos)
    {
        // A blank line may straddle the last look's end.
        const size_t from =
            std::max(connection.start, connection.seen - std::min<size_t>(connection.seen, 2));
        if (BlankLineEnd(bytes, from) != std::string_view::npos)
        {
            return ParserNeedsNoMore(bytes) ? Look::Complete : Look::Malformed;
        }
    }
    if (size >= buffer.size())
    {
        return Look::TooLarge;
    }
    connection.seen = size;
    // Until more than this has arrived (or the peer leaves), the socket does not wake the gate.
    SetLowWater(connection.socket, size + 1);
    return Look::Wait;
}

} // namespace

RequestHeadGate::RequestHeadGate(Poco::Net::ServerSocket socket, Handoff handoff,
                                 const Logger& logger, Limits limits)
    : socket(std::move(socket))
    , handoff(std::move(handoff))
    , logger(logger)
    , limits(limits)
{}

RequestHeadGate::~RequestHeadGate()
{
    Stop();
}

void RequestHeadGate::Start()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    socket.setBlocking(false);
    stopping = false;
    thread = std::thread([this] {
        try
        {
            Run();
        }
        catch (const std::exception& error)
        {
            logger.Log(LogLevel::Error, "The REST request gate stopped: ", error.what());
        }
    });
}

void RequestHeadGate::Stop()
{
    if (thread.joinable())
    {
        stopping = true;
        const char wake = 0;
        [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &wake, 1);
        thread.join();
    }
    for (int* fd : {&wakeRead, &wakeWrite})
    {
        if (*fd >= 0)
        {
            ::close(*fd);
            *fd = -1;
        }
    }
    try
    {
        socket.close();
    }
    catch (const Poco::Exception&)
    {
        // Closed already.
    }
}

void RequestHeadGate::Run()
{
    std::deque<Waiting> waiting;
    std::vector<char> buffer(limits.maxHeadBytes);
    std::vector<pollfd> polled;
    // After the process ran out of descriptors, accepting pauses a moment instead of spinning.
    Clock::time_point acceptResumes;

    const auto accept = [&](Clock::time_point now) {
        while (true)
        {
            const int fd = ::accept4(FdOf(socket), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
            {
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                {
                    continue;
                }
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                {
                    logger.Log(LogLevel::Warning, "Accepting a REST connection failed: ",
                               std::error_code(errno, std::generic_category()).message());
                    acceptResumes = now + std::chrono::milliseconds(100);
                }
                return;
            }
            Poco::Net::StreamSocket connection(new Poco::Net::StreamSocketImpl(fd));
            try
            {
                connection.setNoDelay(true);
            }
            catch (const Poco::Exception&)
            {
                // Only slower.
            }
            if (waiting.size() >= limits.maxWaiting)
            {
                Refuse(waiting.front(), crowded, buffer);
                waiting.pop_front();
            }
            waiting.push_back({connection, now + limits.headDeadline});
        }
    };

    while (!stopping)
    {
        const Clock::time_point now = Clock::now();
        const bool accepting = now >= acceptResumes;
        polled.assign({{wakeRead, POLLIN, 0}, {accepting ? FdOf(socket) : -1, POLLIN, 0}});
        for (const auto& connection : waiting)
        {
            polled.push_back({FdOf(connection.socket), POLLIN, 0});
        }
        Clock::time_point wakeAt = Clock::time_point::max();
        if (!waiting.empty())
        {
            wakeAt = waiting.front().deadline;
        }
        if (!accepting)
        {
            wakeAt = std::min(wakeAt, acceptResumes);
        }
        int timeout = -1;
        if (wakeAt != Clock::time_point::max())
        {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now);
            timeout = static_cast<int>(std::max<long>(0, left.count()));
        }
        if (::poll(polled.data(), polled.size(), timeout) < 0 && errno != EINTR)
        {
            logger.Log(LogLevel::Error, "The REST request gate cannot wait: ",
                       std::error_code(errno, std::generic_category()).message());
            return;
        }
        if (stopping)
        {
            break;
        }
        for (size_t i = 0; i < waiting.size(); ++i)
        {
            if (polled[i + 2].revents == 0)
            {
                continue;
            }
            Waiting& connection = waiting[i];
            switch (LookAt(connection, buffer))
            {
            case Look::Wait:
                break;
            case Look::Complete:
                connection.done = true;
                try
                {
                    SetLowWater(connection.socket, 1);
                    handoff(connection.socket);
                }
                catch (const std::exception& error)
                {
                    logger.Log(LogLevel::Error,
                               "Handing over a REST request failed: ", error.what());
                }
                break;
            case Look::Gone:
                connection.done = true;
                break;
            case Look::TooLarge:
                Refuse(connection, tooLarge, buffer);
                break;
            case Look::Malformed:
                Refuse(connection, malformed, buffer);
                break;
            }
        }
        const Clock::time_point afterLooks = Clock::now();
        for (auto& connection : waiting)
        {
            if (!connection.done && connection.deadline <= afterLooks)
            {
                logger.Log(LogLevel::Debug, "Closing a REST connection whose request head did "
                                            "not arrive in time");
                Refuse(connection, timedOut, buffer);
            }
        }
        std::erase_if(waiting, [](const Waiting& connection) { return connection.done; });
        if (accepting && polled[1].revents != 0)
        {
            accept(afterLooks);
        }
    }
}
