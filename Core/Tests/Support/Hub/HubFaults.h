#pragma once

// The stand-in hub's fault rules: one table, filled in process (TestHub::Faults) and from the
// process's standard input, through one parser. A rule line reads
//
//     <kind> <Service>[.<Operation>][@<node>][*<count>] <arguments>
//
//     delay KeyStoreService.ApplyData 2000     every ApplyData answer 2 s late, order kept
//     fail SessionService.LOGIN*1 6 go away    the next login fails with type 6 "go away"
//     drop EchoService*3                       the next three echo calls are never answered
//     late EchoService 500                     answered 500 ms after the caller's time limit
//     cut EchoService                          answered without the service's extension
//
// A rule matches a call of its service, of its operation (or stored procedure) when it names one
// and of a session bound to its node when it names one; it holds for the next <count> matching
// calls, or until cleared when it has no count. The first matching rule, in the order added, is
// the one applied. "fail" takes the types 1 to 8 and 999 (a type the client does not know) and an
// optional text ("Injected failure" when none).

#include <charconv>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace HubTest {

// A command or rule the stand-in cannot take; the text says why.
class HubCommandError : public std::invalid_argument
{
public:
    using std::invalid_argument::invalid_argument;
};

enum class FaultKind
{
    Delay, // answer `ms` later, answers of one connection keep their order
    Fail,  // answer with error `errorType` and `text`, without running the call
    Drop,  // never answer
    Late,  // answer `ms` after the caller's time limit
    Cut,   // answer without the service's extension
};

// What a rule matches: "<Service>[.<Operation>][@<node>]".
struct FaultTarget
{
    std::string service;
    std::string operation; // or a stored procedure; empty: every operation
    std::string node;      // empty: every node, bound or not

    bool operator==(const FaultTarget&) const = default;
};

// One call as the rules see it.
struct FaultCall
{
    std::string service;
    std::string operation;
    std::string node; // empty while the call's session is bound to no node
    // The stored procedure the call invokes; empty for calls that invoke none.
    std::string procedure{};
};

struct FaultRule
{
    FaultKind kind = FaultKind::Drop;
    FaultTarget target;
    // Matching calls left; absent: until cleared.
    std::optional<std::uint64_t> remaining;
    std::int64_t ms = 0;        // Delay, Late
    std::int32_t errorType = 0; // Fail
    std::string text;           // Fail

    // Throws HubCommandError naming what is wrong: an unknown kind, a missing or malformed
    // target, count or number, a type outside 1 to 8 and 999, arguments too many.
    static FaultRule Parse(std::string_view line);

    bool Matches(const FaultCall& call) const;
    // The rule as a line that Parse reads back.
    std::string ToString() const;
};

// The text without blanks and line ends around it.
std::string_view TrimmedText(std::string_view text);

// The whole decimal number of the text, at least `least`; throws HubCommandError
// "<what> must be a whole number from <least>, not '<text>'" for anything else.
template <typename T>
T ParseWholeNumber(std::string_view text, std::string_view what, T least)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least)
    {
        throw HubCommandError(std::string(what) + " must be a whole number from " +
                              std::to_string(least) + ", not '" + std::string(text) + "'");
    }
    return value;
}

// Throws HubCommandError for a target that is empty or malformed; a count ("*N") is refused.
FaultTarget ParseFaultTarget(std::string_view text);

// The rules in the order added. Thread-safe.
class FaultTable
{
public:
    void Add(FaultRule rule);
    // Parses and adds one rule line (FaultRule::Parse).
    void Add(std::string_view line);

    // Removes the rules whose target is `target`, or every rule when it is absent; returns how
    // many.
    std::size_t Clear(const std::optional<FaultTarget>& target = std::nullopt);

    // The first rule that matches the call, counted: a rule whose count runs out is removed.
    std::optional<FaultRule> Take(const FaultCall& call);

    std::vector<FaultRule> Rules() const;

private:
    mutable std::mutex m_mutex;
    std::vector<FaultRule> m_rules;
};

} // namespace HubTest
