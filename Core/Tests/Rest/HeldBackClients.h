#pragma once

// Test support: connections to a local REST service that hold their request head back. Some send
// nothing at all; one sends its head a byte at a time, a byte every `interval`, from a thread of
// its own, until the server closes it. They must delay no other client. ReadUntilClosed tells
// how the server ended a connection.

#include <Poco/Exception.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Appends what the peer sends to `answer` until it closes the connection; false when it keeps it
// open past `until`.
inline bool ReadUntilClosed(Poco::Net::StreamSocket& socket,
                            std::chrono::steady_clock::time_point until, std::string& answer)
{
    char buffer[512];
    while (true)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            return false;
        }
        try
        {
            socket.setReceiveTimeout(Poco::Timespan(left.count()));
            const int received = socket.receiveBytes(buffer, sizeof(buffer));
            if (received <= 0)
            {
                return true;
            }
            answer.append(buffer, static_cast<size_t>(received));
        }
        catch (const Poco::TimeoutException&)
        {
            return false;
        }
        catch (const Poco::Net::ConnectionResetException&)
        {
            return true;
        }
    }
}

class HeldBackClients
{
public:
    HeldBackClients(uint16_t port, int silentCount, std::chrono::milliseconds interval)
    {
        const Poco::Net::SocketAddress address("127.0.0.1", port);
        for (int i = 0; i < silentCount; ++i)
        {
            silent.emplace_back(address);
        }
        trickler = Poco::Net::StreamSocket(address);
        trickle = std::thread([this, interval] {
            const std::string head = "GET /help HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
            for (size_t i = 0; !stopping; ++i)
            {
                try
                {
                    trickler.sendBytes(&head[std::min(i, head.size() - 1)], 1, MSG_NOSIGNAL);
                }
                catch (const Poco::Exception&)
                {
                    return;
                }
                std::this_thread::sleep_for(interval);
            }
        });
    }

    ~HeldBackClients()
    {
        stopping = true;
        trickle.join();
    }

    // Reads every connection, the trickling one last, until the server closes it; false when one
    // stays open longer than `within` from now. `answers` gets what each received, in order.
    bool AllClosedWithin(std::chrono::milliseconds within, std::vector<std::string>& answers)
    {
        const auto until = std::chrono::steady_clock::now() + within;
        std::vector<Poco::Net::StreamSocket*> all;
        for (auto& socket : silent)
        {
            all.push_back(&socket);
        }
        all.push_back(&trickler);
        bool closed = true;
        for (auto* socket : all)
        {
            std::string answer;
            closed = ReadUntilClosed(*socket, until, answer) && closed;
            answers.push_back(answer);
        }
        return closed;
    }

private:
    std::vector<Poco::Net::StreamSocket> silent;
    Poco::Net::StreamSocket trickler;
    std::atomic<bool> stopping{false};
    std::thread trickle;
};
