/*
 * Turns rule lines into fault rules, matches calls against them and keeps them in an ordered
 * table. A line is consumed from left to right: the kind, the target with its count, then the
 * arguments of that kind, and anything left over is refused. A call is put to Take, which returns
 * a copy of the first matching rule and uses up its count under the table's mutex. ToString writes
 * a rule in the grammar that Parse reads, with the kind words taken from the same array.
 */
#include "Support/Hub/HubFaults.h"

#include <utility>

namespace HubTest {

namespace {

constexpr const char* DefaultFailText = "Injected failure";

struct KindName
{
    FaultKind kind;
    std::string_view name;
};

// Read in both directions, by Parse from word to kind and by NameOf from kind to word. A kind
// without an entry could not be given in a line and would print as "?".
constexpr KindName KindNames[] = {
    {FaultKind::Delay, "delay"}, {FaultKind::Fail, "fail"}, {FaultKind::Drop, "drop"},
    {FaultKind::Late, "late"},   {FaultKind::Cut, "cut"},
};

std::string_view NameOf(FaultKind kind)
{
    for (const KindName& entry : KindNames)
    {
        if (entry.kind == kind)
        {
            return entry.name;
        }
    }
    return "?";
}

// The next word of `rest`, taken off it; empty at the end.
std::string_view NextWord(std::string_view& rest)
{
    const std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos)
    {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const std::size_t end = rest.find_first_of(" \t");
    const std::string_view word = rest.substr(0, end);
    // substr accepts npos as "to the end", but remove_prefix needs a count within the view. For
    // "fail X 6" the word is "fail" and " X 6" stays in `rest`.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    return word;
}

// The separators '.', '@' and '*' and blanks are not among them, so a target made of such names
// splits the same way when its printed line is parsed again.
bool IsNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::string CheckedName(std::string_view name, std::string_view what, std::string_view target)
{
    if (name.empty())
    {
        throw HubCommandError("empty " + std::string(what) + " in '" + std::string(target) + "'");
    }
    for (const char c : name)
    {
        if (!IsNameCharacter(c))
        {
            throw HubCommandError("bad character in the " + std::string(what) + " of '" +
                                  std::string(target) + "'");
        }
    }
    return std::string(name);
}

// "<Service>[.<Operation>][@<node>][*<count>]"; the count goes to `count`.
FaultTarget ParseTarget(std::string_view text, std::optional<std::uint64_t>* count)
{
    if (text.empty())
    {
        throw HubCommandError("missing target: <Service>[.<Operation>][@<node>]");
    }
    std::string_view rest = text;
    // The parts are cut off from the right: count, node, operation, and what remains is the
    // service. "EchoService.ECHO@n1*3" gives 3, "n1", "ECHO" and "EchoService". Looking for the
    // dot first would take "ECHO@n1*3" as the operation. The count starts at 1 because Take
    // decrements before it compares with 0.
    if (const std::size_t star = rest.find('*'); star != std::string_view::npos)
    {
        // ParseFaultTarget passes null, as the target it returns has no field for a count.
        if (count == nullptr)
        {
            throw HubCommandError("a count has no place in '" + std::string(text) + "'");
        }
        *count = ParseWholeNumber<std::uint64_t>(rest.substr(star + 1), "the count", 1);
        rest = rest.substr(0, star);
    }
    FaultTarget target;
    if (const std::size_t at = rest.find('@'); at != std::string_view::npos)
    {
        target.node = CheckedName(rest.substr(at + 1), "node", text);
        rest = rest.substr(0, at);
    }
    // The first dot splits, so "A.B.C" has the operation "B.C", which CheckedName refuses for its
    // dot.
    if (const std::size_t dot = rest.find('.'); dot != std::string_view::npos)
    {
        target.operation = CheckedName(rest.substr(dot + 1), "operation", text);
        rest = rest.substr(0, dot);
    }
    target.service = CheckedName(rest, "service", text);
    return target;
}

} // namespace

std::string_view TrimmedText(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
    {
        return {};
    }
    return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

FaultTarget ParseFaultTarget(std::string_view text)
{
    return ParseTarget(TrimmedText(text), nullptr);
}

FaultRule FaultRule::Parse(std::string_view line)
{
    std::string_view rest = TrimmedText(line);
    const std::string_view kindWord = NextWord(rest);
    FaultRule rule;
    bool known = false;
    for (const KindName& entry : KindNames)
    {
        if (entry.name == kindWord)
        {
            rule.kind = entry.kind;
            known = true;
        }
    }
    if (!known)
    {
        throw HubCommandError("unknown rule '" + std::string(kindWord) +
                              "': delay, fail, drop, late or cut");
    }
    // Without a target the word is empty, which ParseTarget reports. Without a "*<count>"
    // `remaining` stays absent and the rule holds until cleared.
    rule.target = ParseTarget(NextWord(rest), &rule.remaining);
    const std::string kind(kindWord);
    switch (rule.kind)
    {
    case FaultKind::Delay:
    case FaultKind::Late:
    {
        const std::string_view ms = NextWord(rest);
        if (ms.empty())
        {
            throw HubCommandError(kind + " needs its milliseconds");
        }
        rule.ms = ParseWholeNumber<std::int64_t>(ms, kind + ": the milliseconds", 0);
        break;
    }
    case FaultKind::Fail:
    {
        const std::string_view type = NextWord(rest);
        if (type.empty())
        {
            throw HubCommandError("fail needs its error type (1 to 8 or 999)");
        }
        rule.errorType = ParseWholeNumber<std::int32_t>(type, "fail: the error type", 1);
        // Values below 1 were refused by the line before; this leaves out 9 to 998 and all above
        // 999.
        if (rule.errorType > 8 && rule.errorType != 999)
        {
            throw HubCommandError("fail: the error type must be 1 to 8 or 999, not " +
                                  std::string(type));
        }
        const std::string_view text = TrimmedText(rest);
        rule.text = text.empty() ? DefaultFailText : std::string(text);
        // The text runs to the end of the line with its inner blanks, so nothing may be left for
        // the check after the switch.
        rest = {};
        break;
    }
    case FaultKind::Drop:
    case FaultKind::Cut:
        break;
    }
    if (!TrimmedText(rest).empty())
    {
        throw HubCommandError(kind + ": unexpected '" + std::string(TrimmedText(rest)) + "'");
    }
    return rule;
}

bool FaultRule::Matches(const FaultCall& call) const
{
    // Names are compared exactly. A call bound to no node has an empty node and matches only rules
    // that name none.
    return call.service == target.service &&
           (target.operation.empty() || call.operation == target.operation ||
            (!call.procedure.empty() && call.procedure == target.operation)) &&
           (target.node.empty() || call.node == target.node);
}

std::string FaultRule::ToString() const
{
    std::string line(NameOf(kind));
    line += ' ' + target.service;
    if (!target.operation.empty())
    {
        line += '.' + target.operation;
    }
    if (!target.node.empty())
    {
        line += '@' + target.node;
    }
    if (remaining)
    {
        line += '*' + std::to_string(*remaining);
    }
    switch (kind)
    {
    case FaultKind::Delay:
    case FaultKind::Late:
        line += ' ' + std::to_string(ms);
        break;
    case FaultKind::Fail:
        line += ' ' + std::to_string(errorType) + ' ' + text;
        break;
    case FaultKind::Drop:
    case FaultKind::Cut:
        break;
    }
    return line;
}

void FaultTable::Add(FaultRule rule)
{
    const std::lock_guard lock(m_mutex);
    m_rules.push_back(std::move(rule));
}

void FaultTable::Add(std::string_view line)
{
    // The line is parsed before the other Add takes the lock, so a malformed one throws with the
    // table unchanged.
    Add(FaultRule::Parse(line));
}

std::size_t FaultTable::Clear(const std::optional<FaultTarget>& target)
{
    const std::lock_guard lock(m_mutex);
    const std::size_t before = m_rules.size();
    if (!target)
    {
        m_rules.clear();
        return before;
    }
    // Targets are compared as a whole, not matched: clearing "EchoService" leaves a rule for
    // "EchoService@n1" in place, but takes rules of every kind and count for "EchoService" itself.
    std::erase_if(m_rules, [&target](const FaultRule& rule) { return rule.target == *target; });
    return before - m_rules.size();
}

std::optional<FaultRule> FaultTable::Take(const FaultCall& call)
{
    const std::lock_guard lock(m_mutex);
    for (auto rule = m_rules.begin(); rule != m_rules.end(); ++rule)
    {
        if (!rule->Matches(call))
        {
            continue;
        }
        // Copied before the count goes down and the rule may be erased. For a rule with "*1" the
        // caller gets a copy that still shows 1, while the table no longer has the rule.
        FaultRule taken = *rule;
        if (rule->remaining && --*rule->remaining == 0)
        {
            m_rules.erase(rule);
        }
        return taken;
    }
    return std::nullopt;
}

std::vector<FaultRule> FaultTable::Rules() const
{
    const std::lock_guard lock(m_mutex);
    return m_rules;
}

} // namespace HubTest
