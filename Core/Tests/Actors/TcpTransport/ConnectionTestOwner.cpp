#include "ConnectionTestOwner.h"

#include <algorithm>
#include <cstring>

bool ConnectionTestOwner::Gate::Enter()
{
    std::lock_guard guard(mutex);
    if (!open)
    {
        return false;
    }
    ++running;
    return true;
}

void ConnectionTestOwner::Gate::Leave()
{
    std::lock_guard guard(mutex);
    --running;
    left.notify_all();
}

void ConnectionTestOwner::Gate::Close()
{
    std::unique_lock guard(mutex);
    open = false;
    left.wait(guard, [this] { return running == 0; });
}

namespace {

// Runs `call` when the gate lets it in.
template <typename Gate, typename Call>
void ThroughGate(const std::shared_ptr<Gate>& gate, Call&& call)
{
    if (!gate->Enter())
    {
        return;
    }
    struct Leaving
    {
        Gate& gate;
        ~Leaving() { gate.Leave(); }
    } leaving{*gate};
    call();
}

} // namespace

ConnectionTestOwner::ConnectionTestOwner()
    : gate(std::make_shared<Gate>())
{}

ConnectionTestOwner::~ConnectionTestOwner()
{
    gate->Close();
    if (connection)
    {
        connection->SetCallbacks(TcpConnectionCallbacks());
        connection->Disconnect();
    }
}

void ConnectionTestOwner::StopTraffic()
{
    std::lock_guard guard(lock);
    inspect = nullptr;
    produce = nullptr;
}

std::shared_ptr<TcpConnectionBase>
ConnectionTestOwner::Own(std::shared_ptr<TcpConnectionBase> owned)
{
    connection = std::move(owned);
    TcpConnectionCallbacks callbacks;
    callbacks.OnConnected.Set([this, gate = gate](TcpConnectionBase* source) {
        ThroughGate(gate, [&] { OnConnected(source); });
    });
    callbacks.OnDisconnected.Set(
        [this, gate = gate](TcpConnectionBase*) { ThroughGate(gate, [&] { OnDisconnected(); }); });
    callbacks.OnMessageReceived.Set(
        [this, gate = gate](TcpConnectionBase*, std::unique_ptr<TcpMessage>& message) {
            ThroughGate(gate, [&] { OnMessageReceived(message); });
        });
    callbacks.OnSendCompleted.Set(
        [this, gate = gate](TcpConnectionBase*, std::unique_ptr<TcpMessage>& message) {
            ThroughGate(gate, [&] { OnSendCompleted(message); });
        });
    connection->SetCallbacks(callbacks);
    return connection;
}

void ConnectionTestOwner::OnConnected(TcpConnectionBase* source)
{
    Record("connected");
    {
        std::lock_guard guard(lock);
        ++connected;
    }
    if (startReadingOnConnect)
    {
        source->StartReading();
    }
    SendNext();
}

void ConnectionTestOwner::OnDisconnected()
{
    Record("disconnected");
    std::lock_guard guard(lock);
    ++disconnected;
    changed.notify_all();
}

void ConnectionTestOwner::OnMessageReceived(std::unique_ptr<TcpMessage>& message)
{
    std::function<void(std::unique_ptr<TcpMessage>&)> inspector;
    {
        std::lock_guard guard(lock);
        inspector = inspect;
    }
    if (inspector)
    {
        inspector(message);
        std::lock_guard guard(lock);
        ++receivedCount;
        changed.notify_all();
        return;
    }
    Record("received");
    std::lock_guard guard(lock);
    received.push_back(std::move(message));
    ++receivedCount;
    changed.notify_all();
}

void ConnectionTestOwner::OnSendCompleted(std::unique_ptr<TcpMessage>& message)
{
    Record(message ? "returned" : "sent");
    {
        std::lock_guard guard(lock);
        sendResults.push_back({std::move(message)});
        ++sendResultCount;
        sending = false;
        changed.notify_all();
    }
    SendNext();
}

void ConnectionTestOwner::Send(std::unique_ptr<TcpMessage> frame)
{
    frame->PrepareToSend();
    {
        std::lock_guard guard(lock);
        queue.push_back(std::move(frame));
    }
    SendNext();
}

void ConnectionTestOwner::SendNext()
{
    // Asked before the owner's lock is taken: the connection calls back into the owner while it
    // holds its own mutex.
    if (!connection || !connection->IsConnected())
    {
        return;
    }
    std::unique_ptr<TcpMessage> next;
    {
        std::lock_guard guard(lock);
        if (sending)
        {
            return;
        }
        if (queue.empty() && produce)
        {
            if (auto produced = produce())
            {
                produced->PrepareToSend();
                queue.push_back(std::move(produced));
            }
        }
        if (queue.empty())
        {
            return;
        }
        sending = true;
        next = std::move(queue.front());
        queue.pop_front();
    }
    connection->SendMessage(std::move(next));
}

bool ConnectionTestOwner::WaitFor(const std::function<bool()>& predicate,
                                  std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        // Outside the owner's lock: a predicate may ask the connection, which calls back into
        // the owner while it holds its own mutex.
        if (predicate())
        {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
        {
            return false;
        }
        std::unique_lock guard(lock);
        changed.wait_until(guard, std::min(deadline, now + std::chrono::milliseconds(10)));
    }
}

void ConnectionTestOwner::Record(const std::string& event)
{
    std::lock_guard guard(lock);
    events.push_back(event);
    changed.notify_all();
}

int ConnectionTestOwner::Connected()
{
    return connected;
}

int ConnectionTestOwner::Disconnected()
{
    return disconnected;
}

std::vector<std::unique_ptr<TcpMessage>> ConnectionTestOwner::TakeReceived()
{
    std::lock_guard guard(lock);
    return std::move(received);
}

std::size_t ConnectionTestOwner::ReceivedCount()
{
    return receivedCount;
}

std::vector<ConnectionTestOwner::SendResult> ConnectionTestOwner::TakeSendResults()
{
    std::lock_guard guard(lock);
    return std::move(sendResults);
}

std::size_t ConnectionTestOwner::SendResultCount()
{
    return sendResultCount;
}

std::vector<std::string> ConnectionTestOwner::Events()
{
    std::lock_guard guard(lock);
    return events;
}

namespace {

std::uint8_t PatternByte(std::size_t index, std::uint32_t seed)
{
    std::uint32_t x = static_cast<std::uint32_t>(index) * 2654435761u + seed * 40503u;
    x ^= x >> 13;
    return static_cast<std::uint8_t>(x);
}

// A pattern byte hangs on the low 21 bits of its x alone, and the multiplier is odd: the bytes
// of every seed are those of seed 0 from an offset on, repeating every 2 MiB. The exchanges move
// hundreds of megabytes, which byte by byte in the unoptimised test build cost more than the TLS
// they check; from one period made once they are copies and comparisons.
constexpr std::size_t PatternPeriod = std::size_t{1} << 21;

const std::vector<std::uint8_t>& PatternPeriodBytes()
{
    // Twice over, so that a period from any offset is one run.
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> made(2 * PatternPeriod);
        for (std::size_t i = 0; i < made.size(); ++i)
        {
            made[i] = PatternByte(i, 0);
        }
        return made;
    }();
    return bytes;
}

// Where in seed 0's bytes those of `seed` begin.
std::size_t PatternOffset(std::uint32_t seed)
{
    // The multiplier's inverse modulo 2^32, by Newton's iteration.
    std::uint32_t inverse = 2654435761u;
    for (int step = 0; step < 5; ++step)
    {
        inverse *= 2u - 2654435761u * inverse;
    }
    return (seed * 40503u * inverse) & (PatternPeriod - 1);
}

} // namespace

std::unique_ptr<TcpActorMessage> PatternFrame(std::size_t size, std::uint32_t seed,
                                              const std::string& sender, const std::string& target)
{
    auto frame = std::make_unique<TcpActorMessage>();
    frame->messageType = 10;
    frame->senderAddress = sender;
    frame->targetPath = target;
    frame->bodyBuffer = std::make_unique<MutableBuffer>(size);
    auto* bytes = reinterpret_cast<std::uint8_t*>(frame->bodyBuffer->GetData());
    const std::uint8_t* period = PatternPeriodBytes().data() + PatternOffset(seed);
    for (std::size_t done = 0; done < size; done += PatternPeriod)
    {
        std::memcpy(bytes + done, period, std::min(PatternPeriod, size - done));
    }
    frame->bodyLength = size;
    return frame;
}

bool HasPattern(const TcpMessage& frame, std::size_t size, std::uint32_t seed)
{
    if (frame.bodyLength != size || !frame.bodyBuffer)
    {
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(frame.bodyBuffer->GetBegin());
    const std::uint8_t* period = PatternPeriodBytes().data() + PatternOffset(seed);
    for (std::size_t done = 0; done < size; done += PatternPeriod)
    {
        if (std::memcmp(bytes + done, period, std::min(PatternPeriod, size - done)) != 0)
        {
            return false;
        }
    }
    return true;
}
