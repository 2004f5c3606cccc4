/*
 * Serves the file-lock procedures from a table in memory: per target the holding nodes with their
 * lock types, and per node the end of its lease. ParseFileLockCall turns a parameter tuple into a
 * checked call, and Run carries it out under the table's mutex: first lapsed nodes are dropped,
 * then the caller's lease is renewed, then the locks change. A refused request does not wait; its
 * file is noted for the holders in the way, who learn of it from their next renewal. The text
 * commands at the end change the same table without a conflict check.
 */
#include "Support/Hub/HubFileLocks.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Tuple/Tuple.h"
#include "MetaStore/Common/BoxedKeyValue.h"
#include "MetaStore/Common/BoxedValue.h"
#include "MetaStore/Common/Iterators/StagePersistentIterator.h"
#include "MetaStore/Common/KeySpace.h"
#include "Support/Hub/HubFaults.h"
#include "Support/Hub/HubTimeSyncService.h"

#include <algorithm>
#include <array>
#include <exception>

namespace HubTest {

namespace {

using KeyRangeLocking::LockType;

// The leading element of typed client locks in requests and of the record keys in a listing.
constexpr std::uint8_t WholeFileKind = 1;
constexpr std::uint8_t RangeKind = 2;
// A bit of the policy of "ListFileLocks"; when it is not set, List leaves the range locks out.
constexpr std::uint8_t ExtendedListing = 1;

// Decode has to know every name in this list: one it does not know ends in its "No file-lock
// procedure" error.
constexpr std::array<std::string_view, 6> Procedures = {
    "LockFiles",        "UnlockHost",           "RenewFileLocks",
    "UnlockFilesExact", "DemoteFileLocksExact", "ListFileLocks"};

[[noreturn]] void Malformed(const std::string& procedure, const std::string& why)
{
    THROW_EXCEPTION(InvalidArgumentException("Malformed " + procedure + " parameters: " + why));
}

// The tuple's elements, checked for their count and kinds.
class Reader
{
public:
    Reader(std::string procedure, const ConstTuple& tuple, const char* what)
        : m_procedure(std::move(procedure))
        , m_tuple(tuple)
        , m_what(what)
    {}

    void ExpectCount(std::uint64_t count) const
    {
        if (m_tuple.Count() != count)
        {
            Malformed(m_procedure, std::string(m_what) + " needs " + std::to_string(count) +
                                       " elements, not " + std::to_string(m_tuple.Count()));
        }
    }
    std::uint64_t Count() const { return m_tuple.Count(); }

    TupleElement Element(std::uint64_t index, TupleElementType type) const
    {
        // The type must be exactly the expected one: a uint8 where a uint32 belongs is refused,
        // not widened.
        const TupleElement element = m_tuple.Get(index);
        if (element.GetType() != type)
        {
            Malformed(m_procedure, std::string(m_what) + " element " + std::to_string(index) +
                                       " is of the wrong kind");
        }
        return element;
    }
    std::uint8_t Uint8(std::uint64_t index) const
    {
        return static_cast<std::uint8_t>(Element(index, TupleElementType::UInt8).GetWord());
    }
    std::uint32_t Uint32(std::uint64_t index) const
    {
        return static_cast<std::uint32_t>(Element(index, TupleElementType::UInt32).GetWord());
    }
    std::uint64_t Uint64(std::uint64_t index) const
    {
        return Element(index, TupleElementType::UInt64).GetWord();
    }
    FileId File(std::uint64_t index) const
    {
        return Element(index, TupleElementType::Version).AsFileId();
    }
    Reader Sub(std::uint64_t index, const char* what) const
    {
        // The nested reader keeps the procedure's name and gets its own description, so an error
        // inside a lock list says which part was wrong.
        return Reader(m_procedure, ConstTuple(Element(index, TupleElementType::Tuple).AsMemRange()),
                      what);
    }
    LockType Type(std::uint64_t index) const
    {
        const std::uint8_t type = Uint8(index);
        // Compared as a number before the cast, so a LockType outside the lockable ones, Nil among
        // them, never gets into a call.
        if (type < static_cast<std::uint8_t>(LockType::ConcurrentRead) ||
            type > static_cast<std::uint8_t>(LockType::Exclusive))
        {
            Malformed(m_procedure, "lock type " + std::to_string(type) + " is not from 1 to 5");
        }
        return static_cast<LockType>(type);
    }
    std::pair<std::uint64_t, std::uint64_t> Range(std::uint64_t first) const
    {
        // Both ends belong to the range: (5, 5) is accepted and covers one position, (5, 4) is
        // refused.
        const std::pair<std::uint64_t, std::uint64_t> range{Uint64(first), Uint64(first + 1)};
        if (range.second < range.first)
        {
            Malformed(m_procedure, "a range ends before it begins");
        }
        return range;
    }

    // A client-lock tuple: (FileId) or (FileId, first, last).
    HubFileLockTarget ClientLock() const
    {
        // The count alone tells the two forms apart; two elements would be a range without its
        // end.
        if (Count() != 1 && Count() != 3)
        {
            Malformed(m_procedure, std::string(m_what) + " is no client lock");
        }
        HubFileLockTarget target{File(0), std::nullopt};
        if (Count() == 3)
        {
            target.range = Range(1);
        }
        return target;
    }

    // A typed client-lock tuple: (1, FileId, type) or (2, FileId, type, first, last).
    std::pair<HubFileLockTarget, LockType> TypedClientLock() const
    {
        // An empty tuple gets kind 0, which fits neither form, so it is refused below without
        // reading an element that is not there.
        const std::uint8_t kind = Count() > 0 ? Uint8(0) : 0;
        if (!((kind == WholeFileKind && Count() == 3) || (kind == RangeKind && Count() == 5)))
        {
            Malformed(m_procedure, "a typed client lock of kind " + std::to_string(kind) +
                                       " with " + std::to_string(Count()) + " elements");
        }
        HubFileLockTarget target{File(1), std::nullopt};
        if (kind == RangeKind)
        {
            target.range = Range(3);
        }
        return {target, Type(2)};
    }

private:
    std::string m_procedure;
    ConstTuple m_tuple;
    const char* m_what;
};

// Fills only the fields the procedure has. Run dereferences `node` untested for every procedure
// except "ListFileLocks", so each of the other branches has to set it.
HubFileLockCall Decode(const std::string& procedure, const ConstTuple& params)
{
    const Reader reader(procedure, params, "the parameter tuple");
    HubFileLockCall call;
    call.procedure = procedure;
    if (procedure == "LockFiles")
    {
        reader.ExpectCount(5);
        // The requested lock has to be the first target: LockFiles answers for the front one
        // separately and treats the rest as prelocks.
        call.targets.push_back(reader.Sub(0, "the requested lock").ClientLock());
        const Reader prelocks = reader.Sub(1, "the prelock list");
        for (std::uint64_t i = 0; i < prelocks.Count(); ++i)
        {
            call.targets.push_back(prelocks.Sub(i, "a prelock").ClientLock());
        }
        call.node = reader.Uint32(2);
        call.type = reader.Type(3);
        if (reader.Uint8(4) != 1)
        {
            Malformed(procedure, "element 4 must be 1");
        }
    }
    else if (procedure == "UnlockHost" || procedure == "RenewFileLocks")
    {
        reader.ExpectCount(1);
        call.node = reader.Uint32(0);
    }
    else if (procedure == "UnlockFilesExact" || procedure == "DemoteFileLocksExact")
    {
        // Demoting takes one element more, the type to go down to. The type inside each typed lock
        // is the one the caller believes it holds.
        const bool demote = procedure == "DemoteFileLocksExact";
        reader.ExpectCount(demote ? 3 : 2);
        call.node = reader.Uint32(0);
        const Reader locks = reader.Sub(1, "the lock list");
        for (std::uint64_t i = 0; i < locks.Count(); ++i)
        {
            call.typed.push_back(locks.Sub(i, "a typed client lock").TypedClientLock());
        }
        if (demote)
        {
            call.type = reader.Type(2);
        }
    }
    else if (procedure == "ListFileLocks")
    {
        reader.ExpectCount(1);
        call.policy = reader.Uint8(0);
    }
    else
    {
        THROW_EXCEPTION(InvalidArgumentException("No file-lock procedure " + procedure));
    }
    return call;
}

Tuple ClientLockTuple(const HubFileLockTarget& target)
{
    return target.range ? MakeTuple(target.file, target.range->first, target.range->second)
                        : MakeTuple(target.file);
}

// (client-lock tuple as a sub-tuple, uint8 granted).
Tuple Decision(const HubFileLockTarget& target, bool granted)
{
    return MakeTuple(ClientLockTuple(target), static_cast<std::uint8_t>(granted ? 1 : 0));
}

} // namespace

bool HubFileLockTarget::Overlaps(const HubFileLockTarget& other) const
{
    // A whole-file lock and a range lock never overlap, even on the same file; each form conflicts
    // only with its own.
    if (file != other.file || range.has_value() != other.range.has_value())
    {
        return false;
    }
    // Ends are inclusive: [0, 9] and [9, 20] overlap, [0, 9] and [10, 20] do not. Two whole-file
    // targets of one file always do.
    return !range || (range->first <= other.range->second && other.range->first <= range->second);
}

bool IsFileLockProcedure(std::string_view name)
{
    for (const std::string_view procedure : Procedures)
    {
        if (procedure == name)
        {
            return true;
        }
    }
    return false;
}

HubFileLockCall ParseFileLockCall(const std::string& procedure, const ConstTuple& params)
{
    try
    {
        return Decode(procedure, params);
    }
    catch (const InvalidArgumentException&)
    {
        // Decode's own refusals already say what is wrong and go on unchanged; this handler has to
        // stand before the general one.
        throw;
    }
    catch (const std::exception& error)
    {
        // Bytes that are no tuple, or an element the tuple does not have.
        Malformed(procedure, error.what());
    }
}

HubFileLockTable::HubFileLockTable(std::shared_ptr<const HubClock> clock,
                                   std::chrono::milliseconds lease)
    : m_clock(std::move(clock))
    , m_lease(lease)
{}

void HubFileLockTable::SetLease(std::chrono::milliseconds lease)
{
    const std::lock_guard lock(m_mutex);
    // Lease ends already in the table stay as they are; the new length counts from each node's
    // next renewal.
    m_lease = lease;
}

std::int64_t HubFileLockTable::NowMs() const
{
    // Leases are kept in whole milliseconds; the division drops the rest, so 1999 microseconds are
    // 1 ms.
    return m_clock->NowMicroseconds() / 1000;
}

void HubFileLockTable::DropLapsed(std::int64_t nowMs)
{
    // Collected first, because DropNodeLocked erases from m_leases and would invalidate the
    // iterator of a loop running over it.
    std::vector<std::uint32_t> lapsed;
    for (const auto& [node, end] : m_leases)
    {
        // The end itself is already outside the lease: one renewed at 1000 ms for 500 ms is gone
        // at 1500 ms.
        if (end <= nowMs)
        {
            lapsed.push_back(node);
        }
    }
    for (const std::uint32_t node : lapsed)
    {
        // A node that held nothing when its lease ran out lost nothing: it stopped renewing
        // because its table was empty, and telling it so at the renewal after its next lock
        // would make it give up a lock granted under a new lease.
        if (HoldsAnyLocked(node))
        {
            m_dropped.insert(node);
        }
        // Comes after the test above, which needs the locks that this call removes.
        DropNodeLocked(node);
    }
}

// Takes no lock itself, since its callers hold m_mutex already. The same goes for DropNodeLocked,
// Renew, TryLock and DropLapsed.
bool HubFileLockTable::HoldsAnyLocked(std::uint32_t node) const
{
    return std::any_of(m_locks.begin(), m_locks.end(),
                       [node](const auto& entry) { return entry.second.count(node) != 0; });
}

void HubFileLockTable::DropNodeLocked(std::uint32_t node)
{
    for (auto entry = m_locks.begin(); entry != m_locks.end();)
    {
        entry->second.erase(node);
        // A target whose last holder went is removed too, so the table has no target without a
        // holder. erase returns the next entry, which keeps the loop valid.
        entry = entry->second.empty() ? m_locks.erase(entry) : std::next(entry);
    }
    // The contention notes concern locks that are gone now. m_dropped is left alone, so a node
    // noted there is still told at its next renewal.
    m_contended.erase(node);
    m_leases.erase(node);
}

void HubFileLockTable::Renew(std::uint32_t node, std::int64_t nowMs)
{
    // Counted from now, not from the old end, so frequent renewals do not add up to a longer
    // lease.
    m_leases[node] = nowMs + m_lease.count();
}

bool HubFileLockTable::TryLock(std::uint32_t node, const HubFileLockTarget& target, LockType type)
{
    // All conflicting holders are collected instead of stopping at the first, because each of them
    // has to learn that the file is wanted.
    std::set<std::uint32_t> refusing;
    // The targets of one file are neighbours in the table, its whole-file target first.
    for (auto entry = m_locks.lower_bound(HubFileLockTarget{target.file, std::nullopt});
         entry != m_locks.end() && entry->first.file == target.file; ++entry)
    {
        if (!entry->first.Overlaps(target))
        {
            continue;
        }
        for (const auto& [holder, heldType] : entry->second)
        {
            // A node's own locks never stand in its way, so it can raise a type or lock a range
            // that overlaps one it holds.
            if (holder != node && KeyRangeLocking::LockTypesConflict(type, heldType))
            {
                refusing.insert(holder);
            }
        }
    }
    for (const std::uint32_t holder : refusing)
    {
        m_contended[holder].insert(target.file);
    }
    if (!refusing.empty())
    {
        // A refusal leaves the locks untouched; only the contention notes above were added.
        return false;
    }
    // A new entry starts at the zero value, below the lowest lockable type 1, so max gives it the
    // requested type. For a lock already held, a weaker request changes nothing: type 5 stays 5
    // when 1 is asked for.
    LockType& held = m_locks[target][node];
    held = std::max(held, type);
    return true;
}

Tuple HubFileLockTable::LockFiles(const HubFileLockCall& call)
{
    const std::uint32_t node = *call.node;
    const bool granted = TryLock(node, call.targets.front(), call.type);
    Tuple prelocks;
    // Each prelock is decided on its own, even when the requested lock was refused, and the
    // decisions keep the order of the request. A refused prelock also marks its file as contended.
    for (std::size_t i = 1; i < call.targets.size(); ++i)
    {
        prelocks.Append(TupleElement::FromConstTuple(
            Decision(call.targets[i], TryLock(node, call.targets[i], call.type))));
    }
    return MakeTuple(Decision(call.targets.front(), granted), prelocks);
}

StageProcResult HubFileLockTable::List(std::uint8_t policy) const
{
    std::vector<BoxedKeyValue> records;
    for (const auto& [target, holders] : m_locks)
    {
        // Policy 0 lists whole-file locks only, policy 1 the ranges too. Other bits have no
        // effect: 2 lists the same as 0.
        if (target.range && (policy & ExtendedListing) == 0)
        {
            continue;
        }
        for (const auto& [node, type] : holders)
        {
            // The node is part of the key, so several holders of one target get a record each.
            const Tuple key = target.range ? MakeTuple(RangeKind, target.file, node,
                                                       target.range->first, target.range->second)
                                           : MakeTuple(WholeFileKind, target.file, node);
            const auto end = m_leases.find(node);
            const std::uint64_t leaseEnd =
                end == m_leases.end() ? 0 : static_cast<std::uint64_t>(end->second);
            records.emplace_back(
                BoxedKey(KeySpaces::App, key),
                BoxedValue::FromValue(MakeTuple(static_cast<std::uint8_t>(type), leaseEnd)));
        }
    }
    // Whole-file records (kind 1) sort before the ranges (kind 2), as the client reads them.
    std::sort(records.begin(), records.end(),
              [](const BoxedKeyValue& left, const BoxedKeyValue& right) {
                  // The table itself runs file by file, with the ranges of one file before the
                  // whole-file lock of the next, so the key order has to be made here.
                  return left.key.GetBoxedKey().Compare(right.key.GetBoxedKey()) < 0;
              });
    // Counts the records handed over; once all are, the callback returns an empty BoxedKeyValue,
    // which ends the iterator's input.
    std::size_t next = 0;
    // The iterator copies every record while it is made.
    auto iterator = std::make_unique<StagePersistentIterator>(
        [&records, &next]() { return next < records.size() ? records[next++] : BoxedKeyValue(); },
        nullptr);
    StageProcResult result;
    // The range spans from Min to Max because this is the whole listing, not a page of it.
    result.data.emplace_back(BoxedRange::FromTupleRange(TupleRange(MakeTuple(TupleElement::Min()),
                                                                   MakeTuple(TupleElement::Max()))),
                             std::move(iterator), Tuple());
    return result;
}

StageProcResult HubFileLockTable::Run(const HubFileLockCall& call)
{
    const std::lock_guard lock(m_mutex);
    // Counted before the refusal below, so Calls includes renewals that were answered with an
    // error.
    ++m_calls[call.procedure];
    const std::int64_t now = NowMs();
    // Has to come before the caller's renewal and any lock decision: a lapsed caller would
    // otherwise get its old locks back, and a lapsed holder would still refuse others.
    DropLapsed(now);
    // A node dropped since its last renewal is told even when a later "LockFiles" gave it a new
    // lease: the locks it held before are gone all the same.
    if (call.procedure == "RenewFileLocks" &&
        (m_dropped.erase(*call.node) != 0 || m_leases.count(*call.node) == 0))
    {
        // Answering with an empty list would let the node go on granting the locks it no longer
        // has; it is told, and asks again.
        THROW_EXCEPTION(InvalidStateException("Node " + std::to_string(*call.node) +
                                              " holds no file locks: its lease has ended"));
    }
    // Only "ListFileLocks" has no node. Any other call extends the lease, a "LockFiles" that is
    // refused included, so a node without locks can have a lease too.
    if (call.node)
    {
        Renew(*call.node, now);
    }
    StageProcResult result;
    if (call.procedure == "LockFiles")
    {
        result.result = LockFiles(call);
    }
    else if (call.procedure == "UnlockHost")
    {
        // Also takes back the lease renewed just above. The node is not put into m_dropped, since
        // it gave up its locks itself, but a renewal sent next is still refused for want of a
        // lease.
        DropNodeLocked(*call.node);
    }
    else if (call.procedure == "RenewFileLocks")
    {
        Tuple files;
        for (const FileId& file : m_contended[*call.node])
        {
            files.Append(TupleElement::FromFileId(file));
        }
        // Each note is delivered once; the file is named again only after a further refused
        // request or Contend. This also removes the empty set that operator[] makes for a node
        // without notes.
        m_contended.erase(*call.node);
        result.result = MakeTuple(files);
    }
    else if (call.procedure == "UnlockFilesExact" || call.procedure == "DemoteFileLocksExact")
    {
        const bool demote = call.procedure == "DemoteFileLocksExact";
        for (const auto& [target, type] : call.typed)
        {
            // A lock the node does not hold in exactly the named type is passed over without an
            // error, so repeating an unlock changes nothing, and a lock whose type has changed
            // since is kept.
            const auto entry = m_locks.find(target);
            if (entry == m_locks.end())
            {
                continue;
            }
            const auto held = entry->second.find(*call.node);
            if (held == entry->second.end() || held->second != type)
            {
                continue;
            }
            if (!demote)
            {
                entry->second.erase(held);
            }
            else if (call.type < type)
            {
                // A demotion never raises a lock: going to 3 turns a 5 into 3 but leaves a 2 as it
                // is.
                held->second = call.type;
            }
            // Keeps targets without holders out of the table, as DropNodeLocked does.
            if (entry->second.empty())
            {
                m_locks.erase(entry);
            }
        }
    }
    else
    {
        // What remains is "ListFileLocks", as Decode refuses names it does not know; Run does not
        // check the name again.
        result = List(call.policy);
    }
    return result;
}

// Puts the lock in place whatever others hold, so conflicting holders can be set up. Unlike
// TryLock it overwrites the node's type, even with a lower one. The lock lapses with the lease
// started here unless the node renews it.
void HubFileLockTable::Hold(std::uint32_t node, const HubFileLockTarget& target, LockType type)
{
    const std::lock_guard lock(m_mutex);
    const std::int64_t now = NowMs();
    DropLapsed(now);
    Renew(node, now);
    m_locks[target][node] = type;
}

// Marks the file for every holder of any lock on it, whole-file or range, whatever its type. A
// file that nobody holds leaves no mark, and a later holder is not told.
void HubFileLockTable::Contend(const FileId& file)
{
    const std::lock_guard lock(m_mutex);
    DropLapsed(NowMs());
    for (const auto& [target, holders] : m_locks)
    {
        if (target.file != file)
        {
            continue;
        }
        for (const auto& [node, type] : holders)
        {
            m_contended[node].insert(file);
        }
    }
}

// Ends a node's locks as a lapsed lease would, but at once. In contrast to "UnlockHost", a node
// that held something is remembered and gets the error at its next renewal, even if it has locked
// again by then.
void HubFileLockTable::DropNode(std::uint32_t node)
{
    const std::lock_guard lock(m_mutex);
    if (HoldsAnyLocked(node))
    {
        m_dropped.insert(node);
    }
    DropNodeLocked(node);
}

std::uint64_t HubFileLockTable::Calls(const std::string& procedure) const
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_calls.find(procedure);
    return found != m_calls.end() ? found->second : 0;
}

// Looks up exactly this target: a range inside a held range gives Nil. Lapsed nodes are dropped
// first, so the answer never shows a lock past its lease.
LockType HubFileLockTable::HeldBy(std::uint32_t node, const HubFileLockTarget& target)
{
    const std::lock_guard lock(m_mutex);
    DropLapsed(NowMs());
    const auto entry = m_locks.find(target);
    if (entry == m_locks.end())
    {
        return LockType::Nil;
    }
    const auto held = entry->second.find(node);
    return held == entry->second.end() ? LockType::Nil : held->second;
}

namespace {

FileId FileOf(std::string_view text)
{
    try
    {
        return FileId::FromString(text);
    }
    catch (const std::exception&)
    {
        // The parser's own exception is replaced by the one that commands report for bad input.
        throw HubCommandError("the file must be a file id node:counter, not '" + std::string(text) +
                              "'");
    }
}

// "<file>" or "<file>[<first>,<last>]".
HubFileLockTarget TargetOf(std::string_view text)
{
    const std::size_t open = text.find('[');
    if (open == std::string_view::npos)
    {
        return {FileOf(text), std::nullopt};
    }
    const std::size_t comma = text.find(',', open);
    if (comma == std::string_view::npos || text.back() != ']')
    {
        throw HubCommandError("a range is <file>[<first>,<last>], not '" + std::string(text) + "'");
    }
    // For "1:7[10,20]" the bracket is at 3, the comma at 6 and the length is 10, so the two
    // numbers are cut at 4 and 7, two characters each. The first then serves as the lower limit of
    // the last, which refuses "[20,10]".
    const auto first = ParseWholeNumber<std::uint64_t>(text.substr(open + 1, comma - open - 1),
                                                       "the first byte", 0);
    const auto last = ParseWholeNumber<std::uint64_t>(
        text.substr(comma + 1, text.size() - comma - 2), "the last byte", first);
    return {FileOf(text.substr(0, open)), std::make_pair(first, last)};
}

std::vector<std::string_view> Words(std::string_view text)
{
    std::vector<std::string_view> words;
    // Trimming at each pass removes the blanks between words. The results are views into the
    // caller's text and last only as long as it does.
    while (!(text = TrimmedText(text)).empty())
    {
        // Without a further blank the search gives npos, which min turns into the length, so the
        // substr below stays in bounds.
        const std::size_t end = std::min(text.find_first_of(" \t"), text.size());
        words.push_back(text.substr(0, end));
        text = text.substr(end);
    }
    return words;
}

} // namespace

std::string RunHoldLockCommand(HubFileLockTable& locks, std::string_view arguments)
{
    const std::vector<std::string_view> words = Words(arguments);
    // A blank inside the range splits it: "1:7[10, 20]" counts as two words, and the command is
    // refused.
    if (words.size() != 3)
    {
        throw HubCommandError("hold-lock takes <node> <file>[<first>,<last>] <type>");
    }
    const auto node = ParseWholeNumber<std::uint32_t>(words[0], "hold-lock: the node", 0);
    const HubFileLockTarget target = TargetOf(words[1]);
    // The lower limit of 1 keeps out Nil, and a number too large for a uint8 is already refused by
    // the parser; 6 to 255 are left to the test below.
    const auto type = ParseWholeNumber<std::uint8_t>(words[2], "hold-lock: the type", 1);
    if (type > static_cast<std::uint8_t>(LockType::Exclusive))
    {
        throw HubCommandError("hold-lock: the type must be from 1 to 5");
    }
    locks.Hold(node, target, static_cast<LockType>(type));
    return "OK";
}

std::string RunContendCommand(HubFileLockTable& locks, std::string_view arguments)
{
    const std::vector<std::string_view> words = Words(arguments);
    if (words.size() != 1)
    {
        throw HubCommandError("contend takes <file>");
    }
    locks.Contend(FileOf(words[0]));
    return "OK";
}

} // namespace HubTest
