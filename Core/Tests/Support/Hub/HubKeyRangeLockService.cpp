#include "Support/Hub/HubKeyRangeLockService.h"

#include "Actors/TcpTransport/TcpActorRef.h"
#include "Actors/TcpTransport/TcpHost.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "KeyRangeLocking/KeyRangeLocking.pb.h"
#include "KeyRangeLocking/KeyRangeLockingMessages.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubTimeSyncService.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <utility>

namespace HubTest {

namespace {

using KeyRangeLocking::LockType;

constexpr std::int64_t MicrosecondsPerSecond = 1000000;

std::size_t SlotOf(LockType type)
{
    return static_cast<std::size_t>(type) - 1;
}

bool Lapsed(const HubLockClaim& claim, std::int64_t lastRequestUs, std::int64_t nowUs)
{
    // Divided, not multiplied: a retention near the 64-bit limit must not wrap round.
    const std::int64_t elapsed = nowUs > lastRequestUs ? nowUs - lastRequestUs : 0;
    return static_cast<std::uint64_t>(elapsed / MicrosecondsPerSecond) >= claim.retentionTime;
}

// The connection a caller's request came on: a TCP caller's host, which loses its paths when the
// peer goes; any other caller is there while its actor is.
HubKeyRangeLockTable::Liveness LivenessOf(const ActorRef& caller)
{
    if (const auto tcp = std::dynamic_pointer_cast<TcpActorRef>(caller))
    {
        return [host = std::weak_ptr<TcpHost>(tcp->GetHost())] {
            const std::shared_ptr<TcpHost> up = host.lock();
            return up != nullptr && up->HasPaths();
        };
    }
    return [caller] { return caller && caller->GetState() != ActorState::Stopped; };
}

// A key as it came: refused unless its bytes are a tuple the hub can order.
Tuple KeyOf(const std::string& bytes, const char* which)
{
    Tuple key;
    key.Assign(ConstTuple(bytes.data(), bytes.size()));
    try
    {
        // The walk reads every element, so that later comparisons cannot fail half-way.
        static_cast<void>(key.Compare(key));
    }
    catch (const std::exception&)
    {
        THROW_EXCEPTION(
            InvalidArgumentException(std::string("The ") + which + " key of a range is no tuple"));
    }
    return key;
}

TupleRange RangeOf(bool hasBegin, const std::string& begin, bool hasEnd, const std::string& end)
{
    if (!hasBegin || !hasEnd)
    {
        THROW_EXCEPTION(InvalidArgumentException("A range needs its begin and end keys"));
    }
    TupleRange range(KeyOf(begin, "begin"), KeyOf(end, "end"));
    if (range.begin.Compare(range.end) > 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("A range ends before it begins"));
    }
    return range;
}

KeyRangeLocking::LockOwner OwnerOf(const ::LockOwner& owner)
{
    return {owner.node_id(), owner.lock_id()};
}

// What one request asks, checked whole before any of it is applied.
struct LockCall
{
    KeyRangeLockingRequestType type = LOCK;
    std::vector<KeyRangeLocking::LockRangeParams> lock;
    std::vector<KeyRangeLocking::UnlockRangeParams> unlockRanges;
    std::optional<KeyRangeLocking::LockOwner> unlockOwner;
    std::optional<std::uint32_t> unlockNode;
    std::optional<std::uint32_t> renewNode;
    // Every node the request names.
    std::set<std::uint32_t> nodes;
};

LockCall ParseCall(const ServiceBaseProto::RequestMsg& envelope)
{
    // A type the runtime did not know stays among the unknown fields: the field is absent.
    if (!envelope.HasExtension(key_range_locking_request) ||
        !envelope.GetExtension(key_range_locking_request).has_type())
    {
        THROW_EXCEPTION(InvalidArgumentException("No key-range lock request type in the call"));
    }
    const KeyRangeLockingRequestMsg& asked = envelope.GetExtension(key_range_locking_request);
    const bool payload = asked.type() == LOCK         ? asked.has_lock()
                         : asked.type() == UNLOCK     ? asked.has_unlock()
                         : asked.type() == RENEW_LOCK ? asked.has_renew()
                                                      : true;
    if (!payload)
    {
        THROW_EXCEPTION(InvalidArgumentException(
            "A " + KeyRangeLockingRequestType_Name(asked.type()) + " request needs its payload"));
    }
    LockCall call;
    call.type = asked.type();
    switch (asked.type())
    {
    case LOCK:
        for (const LockRange& range : asked.lock().ranges())
        {
            if (!range.has_owner() || !range.has_lock_type())
            {
                THROW_EXCEPTION(
                    InvalidArgumentException("A lock range needs its owner and a known lock type"));
            }
            KeyRangeLocking::LockRangeParams claim;
            claim.owner = OwnerOf(range.owner());
            claim.type = static_cast<LockType>(range.lock_type() - 1);
            claim.range = RangeOf(range.has_begin(), range.begin(), range.has_end(), range.end());
            claim.retentionTime = range.retention_time();
            call.nodes.insert(claim.owner.nodeId);
            call.lock.push_back(std::move(claim));
        }
        break;
    case UNLOCK:
        for (const UnlockRange& range : asked.unlock().ranges())
        {
            KeyRangeLocking::UnlockRangeParams release;
            release.owner = OwnerOf(range.owner());
            release.range = RangeOf(range.has_begin(), range.begin(), range.has_end(), range.end());
            call.nodes.insert(release.owner.nodeId);
            call.unlockRanges.push_back(std::move(release));
        }
        if (asked.unlock().has_owner())
        {
            call.unlockOwner = OwnerOf(asked.unlock().owner());
            call.nodes.insert(call.unlockOwner->nodeId);
        }
        if (asked.unlock().has_node_id())
        {
            call.unlockNode = asked.unlock().node_id();
            call.nodes.insert(*call.unlockNode);
        }
        break;
    case RENEW_LOCK:
        call.renewNode = asked.renew().node_id();
        call.nodes.insert(*call.renewNode);
        break;
    case LIST_LOCKED_RANGES:
        break;
    }
    return call;
}

} // namespace

void HubKeyRangeLockTable::Touch(std::uint32_t node, Liveness alive, std::int64_t nowUs)
{
    const std::lock_guard lock(m_mutex);
    m_nodes[node] = NodeState{nowUs, std::move(alive)};
}

bool HubKeyRangeLockTable::Lock(const std::vector<KeyRangeLocking::LockRangeParams>& ranges,
                                std::int64_t nowUs)
{
    using Bag = KeyRangeLocking::LockedIntervalsBag<HubLockClaim>;
    const std::lock_guard lock(m_mutex);
    CollectLapsed(nowUs);
    // Checked whole first: a refusal records nothing.
    std::vector<std::pair<std::size_t, HubLockClaim>> granted;
    for (const KeyRangeLocking::LockRangeParams& range : ranges)
    {
        if (range.type == LockType::Nil)
        {
            continue;
        }
        HubLockClaim claim;
        claim.owner = range.owner;
        claim.range = range.range;
        claim.retentionTime = range.retentionTime;
        for (std::size_t slot = 0; slot < m_claims.size(); ++slot)
        {
            const bool conflicts =
                KeyRangeLocking::LockTypesConflict(range.type, static_cast<LockType>(slot + 1));
            bool refused = false;
            m_claims[slot].Visit([&](const HubLockClaim& held) {
                refused = conflicts && !(held.owner == claim.owner) &&
                          KeyRangeLocking::LockedInterval::Intersects(claim, held);
                return refused ? Bag::VisitCondition::Stop : Bag::VisitCondition::Continue;
            });
            if (refused)
            {
                return false;
            }
        }
        granted.emplace_back(SlotOf(range.type), std::move(claim));
    }
    for (const auto& [slot, claim] : granted)
    {
        bool held = false;
        m_claims[slot].Visit([&](const HubLockClaim& other) {
            held = other == claim;
            return held ? Bag::VisitCondition::Stop : Bag::VisitCondition::Continue;
        });
        if (!held)
        {
            m_claims[slot].AddInterval(claim);
        }
    }
    return true;
}

template <typename Predicate>
void HubKeyRangeLockTable::RemoveEverywhere(const Predicate& predicate)
{
    for (auto& bag : m_claims)
    {
        bag.RemoveAllIntervals(predicate);
    }
}

template <typename Predicate>
void HubKeyRangeLockTable::LapseClaimsOf(std::uint32_t node, const Predicate& lapsed)
{
    bool any = false;
    RemoveEverywhere([&](const HubLockClaim& claim) {
        const bool gone = claim.owner.nodeId == node && lapsed(claim);
        any = any || gone;
        return gone;
    });
    if (any)
    {
        m_lapsed.insert(node);
    }
}

void HubKeyRangeLockTable::Unlock(const std::vector<KeyRangeLocking::UnlockRangeParams>& ranges,
                                  std::int64_t nowUs)
{
    const std::lock_guard lock(m_mutex);
    CollectLapsed(nowUs);
    for (const KeyRangeLocking::UnlockRangeParams& range : ranges)
    {
        const KeyRangeLocking::LockedInterval released{range.owner, range.range};
        RemoveEverywhere([&released](const HubLockClaim& claim) {
            return claim.owner == released.owner &&
                   KeyRangeLocking::LockedInterval::HasSameRange(claim, released);
        });
    }
}

void HubKeyRangeLockTable::Unlock(const KeyRangeLocking::LockOwner& owner, std::int64_t nowUs)
{
    const std::lock_guard lock(m_mutex);
    CollectLapsed(nowUs);
    RemoveEverywhere([&owner](const HubLockClaim& claim) { return claim.owner == owner; });
}

void HubKeyRangeLockTable::UnlockNode(std::uint32_t node, std::int64_t nowUs)
{
    const std::lock_guard lock(m_mutex);
    CollectLapsed(nowUs);
    RemoveEverywhere([node](const HubLockClaim& claim) { return claim.owner.nodeId == node; });
}

std::vector<KeyRangeLocking::LockRangeParams> HubKeyRangeLockTable::List(std::int64_t nowUs)
{
    const std::lock_guard lock(m_mutex);
    CollectLapsed(nowUs);
    std::vector<KeyRangeLocking::LockRangeParams> listed;
    for (std::size_t slot = 0; slot < m_claims.size(); ++slot)
    {
        for (const HubLockClaim& claim : m_claims[slot].GetIntervals())
        {
            listed.push_back(
                {claim.owner, static_cast<LockType>(slot + 1), claim.range, claim.retentionTime});
        }
    }
    return listed;
}

void HubKeyRangeLockTable::KillNode(std::uint32_t node)
{
    const std::lock_guard lock(m_mutex);
    LapseClaimsOf(node, [](const HubLockClaim&) { return true; });
}

bool HubKeyRangeLockTable::TakeLapsed(std::uint32_t node, std::int64_t nowUs)
{
    const std::lock_guard lock(m_mutex);
    CollectLapsed(nowUs);
    return m_lapsed.erase(node) != 0;
}

void HubKeyRangeLockTable::Hold(const KeyRangeLocking::LockRangeParams& claim)
{
    HubLockClaim held;
    held.owner = claim.owner;
    held.range = claim.range;
    held.retentionTime = claim.retentionTime;
    const std::lock_guard lock(m_mutex);
    m_claims[SlotOf(claim.type)].AddInterval(held);
}

void HubKeyRangeLockTable::CollectLapsed(std::int64_t nowUs)
{
    for (const auto& [node, state] : m_nodes)
    {
        if (state.alive && state.alive())
        {
            continue;
        }
        const std::int64_t last = state.lastRequestUs;
        LapseClaimsOf(
            node, [last, nowUs](const HubLockClaim& claim) { return Lapsed(claim, last, nowUs); });
    }
}

HubKeyRangeLockService::HubKeyRangeLockService(HubServiceContext context,
                                               std::shared_ptr<HubKeyRangeLockTable> locks,
                                               std::shared_ptr<const HubClock> clock)
    : StandInService(KeyRangeLockingServiceName, std::move(context))
    , m_locks(std::move(locks))
    , m_clock(std::move(clock))
{
    RegisterKeyRangeLockingMessages();
}

void HubKeyRangeLockService::OnReceive(std::unique_ptr<Message> message)
{
    if (const auto* request = dynamic_cast<const RequestMessage*>(message.get()))
    {
        if (const ActorRef caller = request->GetSender())
        {
            m_callers[caller->GetName()] = caller;
        }
    }
    StandInService::OnReceive(std::move(message));
}

std::string HubKeyRangeLockService::OperationOf(const RequestMessage& request) const
{
    const ServiceBaseProto::RequestMsg& envelope = request.GetContent();
    if (!envelope.HasExtension(key_range_locking_request) ||
        !envelope.GetExtension(key_range_locking_request).has_type())
    {
        return "unknown";
    }
    return KeyRangeLockingRequestType_Name(envelope.GetExtension(key_range_locking_request).type());
}

void HubKeyRangeLockService::ProcessRequest(std::unique_ptr<RequestMessage> request)
{
    const ServiceBaseProto::RequestMsg& envelope = request->GetContent();
    const LockCall call = ParseCall(envelope);
    std::set<std::uint32_t> nodes = call.nodes;
    if (Context().sessions->Find(envelope.session_token()))
    {
        // The first node a session names binds it, as a CONNECT_EPOCH does.
        const std::string bound =
            call.nodes.empty() ? Context().sessions->Find(envelope.session_token())->node
                               : Context().sessions->BindNode(envelope.session_token(),
                                                              std::to_string(*call.nodes.begin()));
        for (const std::uint32_t named : call.nodes)
        {
            if (std::to_string(named) != bound)
            {
                THROW_EXCEPTION(UnauthorizedException("The session belongs to node " + bound +
                                                      ", not " + std::to_string(named)));
            }
        }
        if (!bound.empty())
        {
            nodes = {static_cast<std::uint32_t>(std::stoul(bound))};
        }
    }
    const std::int64_t now = m_clock->NowMicroseconds();
    const ActorRef sender = request->GetSender();
    const auto caller = sender ? m_callers.find(sender->GetName()) : m_callers.end();
    for (const std::uint32_t node : nodes)
    {
        m_locks->Touch(node, LivenessOf(caller == m_callers.end() ? sender : caller->second), now);
    }

    auto response = std::make_unique<ResponseMessage>();
    KeyRangeLockingResponseMsg& answer =
        *response->GetContent().MutableExtension(key_range_locking_response);
    switch (call.type)
    {
    case LOCK:
        answer.mutable_lock()->set_acquired(m_locks->Lock(call.lock, now));
        break;
    case UNLOCK:
        m_locks->Unlock(call.unlockRanges, now);
        if (call.unlockOwner)
        {
            m_locks->Unlock(*call.unlockOwner, now);
        }
        if (call.unlockNode)
        {
            m_locks->UnlockNode(*call.unlockNode, now);
        }
        break;
    case RENEW_LOCK:
        // Answering success would let the node go on trusting the locks the hub no longer
        // holds for it; it is told, and takes them again.
        for (const std::uint32_t node : nodes)
        {
            if (m_locks->TakeLapsed(node, now))
            {
                THROW_EXCEPTION(InvalidStateException("Node " + std::to_string(node) +
                                                      " holds no locks: its claims have lapsed"));
            }
        }
        break;
    case LIST_LOCKED_RANGES:
        for (const KeyRangeLocking::LockRangeParams& claim : m_locks->List(now))
        {
            LockRange& listed = *answer.mutable_list()->add_ranges();
            listed.mutable_owner()->set_node_id(claim.owner.nodeId);
            listed.mutable_owner()->set_lock_id(claim.owner.lockId);
            listed.set_lock_type(static_cast<LockTypeCode>(static_cast<int>(claim.type) + 1));
            listed.set_begin(claim.range.begin.GetData(), claim.range.begin.GetSize());
            listed.set_end(claim.range.end.GetData(), claim.range.end.GetSize());
            listed.set_retention_time(claim.retentionTime);
        }
        break;
    }
    Respond(ReplyContext::Of(*request), std::move(response));
}

std::string RunKillNodeCommand(HubKeyRangeLockTable& locks, std::string_view arguments)
{
    locks.KillNode(ParseWholeNumber<std::uint32_t>(arguments, "kill-node: the node", 0));
    return "OK";
}

namespace {

// Reads the tuple text form from the start of `text` and moves `text` past it.
class TupleTextReader
{
public:
    explicit TupleTextReader(std::string_view& text)
        : text(text)
    {}

    Tuple ReadTuple()
    {
        Skip();
        Expect('(');
        Tuple tuple;
        Skip();
        if (Peek() == ')')
        {
            text.remove_prefix(1);
            return tuple;
        }
        while (true)
        {
            ReadElement(tuple);
            Skip();
            if (Peek() == ')')
            {
                text.remove_prefix(1);
                return tuple;
            }
            Expect(',');
        }
    }

private:
    void ReadElement(Tuple& tuple)
    {
        Skip();
        if (Peek() == '(')
        {
            const Tuple inner = ReadTuple();
            tuple.Append(TupleElement::FromConstTuple(inner));
            return;
        }
        if (Peek() == '"')
        {
            const std::size_t close = text.find('"', 1);
            if (close == std::string_view::npos)
            {
                throw HubCommandError("hold-lock: a text element has no closing quote");
            }
            tuple.Append(TupleElement::FromString(text.substr(1, close - 1)));
            text.remove_prefix(close + 1);
            return;
        }
        const std::size_t end = std::min(text.find_first_of(",) \t"), text.size());
        const std::string_view word = text.substr(0, end);
        text.remove_prefix(end);
        if (word == "__min__" || word == "__max__")
        {
            tuple.Append(word == "__min__" ? TupleElement::Min() : TupleElement::Max());
        }
        else if (word.find(':') != std::string_view::npos)
        {
            const auto colon = word.find(':');
            const auto node = ParseWholeNumber<std::uint32_t>(word.substr(0, colon),
                                                              "hold-lock: a file's node", 0);
            const auto counter = ParseWholeNumber<std::uint64_t>(word.substr(colon + 1),
                                                                 "hold-lock: a file's counter", 0);
            tuple.Append(TupleElement::FromFileId(FileId(NodeId(node), counter)));
        }
        else
        {
            const auto value = ParseWholeNumber<std::uint64_t>(word, "hold-lock: an element", 0);
            tuple.Append(value <= UINT8_MAX    ? TupleElement::FromUInt8(std::uint8_t(value))
                         : value <= UINT32_MAX ? TupleElement::FromUInt32(std::uint32_t(value))
                                               : TupleElement::FromUInt64(value));
        }
    }

    void Skip()
    {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        {
            text.remove_prefix(1);
        }
    }

    char Peek() const { return text.empty() ? '\0' : text.front(); }

    void Expect(char wanted)
    {
        if (Peek() != wanted)
        {
            throw HubCommandError(std::string("hold-lock: a tuple needs '") + wanted + "' at '" +
                                  std::string(text) + "'");
        }
        text.remove_prefix(1);
    }

    std::string_view& text;
};

constexpr std::string_view HoldKeysUsage = "hold-lock takes <node> keys <begin> <end> <type>";

// The first blank-separated word of the text, taken off it.
std::string_view TakeWord(std::string_view& text)
{
    text = TrimmedText(text);
    const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
    const std::string_view word = text.substr(0, end);
    text.remove_prefix(end);
    return word;
}

} // namespace

bool IsHoldKeysCommand(std::string_view arguments)
{
    TakeWord(arguments);
    return TakeWord(arguments) == "keys";
}

std::string RunHoldKeysCommand(HubKeyRangeLockTable& locks, std::string_view arguments)
{
    const std::string_view nodeWord = TakeWord(arguments);
    if (TakeWord(arguments) != "keys")
    {
        throw HubCommandError(std::string(HoldKeysUsage));
    }
    KeyRangeLocking::LockRangeParams claim;
    claim.owner.nodeId = ParseWholeNumber<std::uint32_t>(nodeWord, "hold-lock: the node", 0);
    TupleTextReader reader(arguments);
    claim.range.begin = reader.ReadTuple();
    claim.range.end = reader.ReadTuple();
    if (claim.range.begin.Compare(claim.range.end) > 0)
    {
        throw HubCommandError("hold-lock: the range ends before it begins");
    }
    const auto type = ParseWholeNumber<std::uint8_t>(TakeWord(arguments), "hold-lock: the type", 1);
    if (type > static_cast<std::uint8_t>(LockType::Exclusive) || !TrimmedText(arguments).empty())
    {
        throw HubCommandError(type > static_cast<std::uint8_t>(LockType::Exclusive)
                                  ? "hold-lock: the type must be from 1 to 5"
                                  : std::string(HoldKeysUsage));
    }
    claim.type = static_cast<LockType>(type);
    locks.Hold(claim);
    return "OK";
}

} // namespace HubTest
