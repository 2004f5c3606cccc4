/*
 * Runs text commands against a TestHub and answers each with one string. Execute trims the line
 * and calls Run, which splits off the first word and passes the rest to the part of the hub
 * concerned. Run reports trouble by throwing, and Execute turns that into a reply starting with
 * "ERR ". The commands act on the hub or on the connection callbacks; the only state changed here
 * is m_quit.
 */
#include "Support/Hub/HubCommands.h"

#include "Support/Hub/HubEpochService.h"
#include "Support/Hub/HubFileLocks.h"
#include "Support/Hub/HubKeyRangeLockService.h"
#include "Support/Hub/HubKeyStore.h"
#include "Support/Hub/TestHub.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <exception>
#include <limits>
#include <sstream>

namespace HubTest {

namespace {

// The command word and the rest of the line after it.
std::pair<std::string_view, std::string_view> Split(std::string_view line)
{
    // "clock  -5" gives "clock" and "-5", and a word alone gives an empty rest. Both parts are
    // views into the line, so they are valid only as long as its text is.
    const std::size_t end = line.find_first_of(" \t");
    if (end == std::string_view::npos)
    {
        return {line, {}};
    }
    return {line.substr(0, end), TrimmedText(line.substr(end))};
}

// The command's one number argument.
template <typename T>
T Number(std::string_view command, std::string_view text, T least)
{
    // The command's name goes into the description, so a bad number is reported as, for example,
    // "clock: the argument" with the parser's reason.
    return ParseWholeNumber<T>(text, std::string(command) + ": the argument", least);
}

// Called before the command acts, so "stop now" is refused and the services keep running.
void NoArguments(std::string_view command, std::string_view rest)
{
    if (!rest.empty())
    {
        throw HubCommandError(std::string(command) + " takes no arguments");
    }
}

std::string Stringified(const Poco::JSON::Object& object)
{
    std::ostringstream text;
    object.stringify(text);
    return text.str();
}

} // namespace

HubCommands::HubCommands(TestHub& hub, HubConnectionControl connections)
    : m_hub(hub)
    , m_connections(std::move(connections))
{}

std::string HubCommands::Execute(std::string_view line)
{
    // Failures of the hub's own calls are caught as well as bad commands, so one failing command
    // does not end the caller's loop.
    try
    {
        return Run(TrimmedText(line));
    }
    catch (const std::exception& error)
    {
        std::string text = error.what();
        // One reply is one line.
        for (char& c : text)
        {
            c = (c == '\n' || c == '\r') ? ' ' : c;
        }
        return "ERR " + text;
    }
}

std::string HubCommands::Run(std::string_view line)
{
    const auto [command, rest] = Split(line);
    if (command.empty())
    {
        throw HubCommandError("empty command");
    }
    if (command == "delay" || command == "fail" || command == "drop" || command == "late" ||
        command == "cut")
    {
        // Takes the whole line, not the rest, because the first word is the kind of fault and
        // belongs to the rule.
        m_hub.Faults().Add(line);
        return "OK";
    }
    if (command == "clear")
    {
        if (rest.empty())
        {
            m_hub.Faults().Clear();
        }
        else
        {
            // The target is parsed before Clear runs, so if parsing throws, no rule has been
            // removed.
            m_hub.Faults().Clear(ParseFaultTarget(rest));
        }
        return "OK";
    }
    if (command == "faults")
    {
        NoArguments(command, rest);
        Poco::JSON::Array rules;
        for (const FaultRule& rule : m_hub.Faults().Rules())
        {
            rules.add(rule.ToString());
        }
        Poco::JSON::Object reply;
        // Without rules the reply is an object whose "faults" is an empty array, not an error.
        reply.set("faults", rules);
        return Stringified(reply);
    }
    if (command == "counters")
    {
        NoArguments(command, rest);
        return m_hub.Counters().ToJson();
    }
    if (command == "sessions")
    {
        NoArguments(command, rest);
        Poco::JSON::Object reply;
        // The cast gives the JSON value a fixed integer type, whatever type Count returns.
        reply.set("sessions", static_cast<std::uint64_t>(m_hub.Sessions().Count()));
        return Stringified(reply);
    }
    if (command == "expire-sessions")
    {
        NoArguments(command, rest);
        m_hub.Sessions().Clear();
        return "OK";
    }
    if (command == "stop" || command == "restart")
    {
        NoArguments(command, rest);
        if (command == "stop")
        {
            m_hub.StopServices();
        }
        else
        {
            m_hub.RestartServices();
        }
        return "OK";
    }
    if (command == "rendezvous-endpoints")
    {
        m_hub.Rendezvous().SetEndpoints(ParseRendezvousEndpoints(rest));
        return "OK";
    }
    if (command == "counter")
    {
        m_hub.AtomicCounters().RunCommand(rest);
        return "OK";
    }
    if (command == "epoch-reset")
    {
        return RunEpochResetCommand(m_hub.Epochs(), rest);
    }
    if (command == "kill-node")
    {
        // A node can hold locks in two places. The key range locks go first and supply the reply,
        // which is kept while the file locks are dropped; if that first step throws, the file
        // locks stay as they were.
        const std::string reply = RunKillNodeCommand(m_hub.KeyRangeLocks(), rest);
        m_hub.FileLocks().DropNode(Number<std::uint32_t>(command, rest, 0));
        return reply;
    }
    if (command == "hold-lock")
    {
        // One command word serves two kinds of lock: the form that names keys goes to the key
        // range locks, any other to the file locks.
        if (IsHoldKeysCommand(rest))
        {
            return RunHoldKeysCommand(m_hub.KeyRangeLocks(), rest);
        }
        return RunHoldLockCommand(m_hub.FileLocks(), rest);
    }
    if (command == "contend")
    {
        return RunContendCommand(m_hub.FileLocks(), rest);
    }
    if (command == "write-as")
    {
        // A null KeyStoreV3 means that the hub works with the other key store. "gc" and "dump"
        // choose in the same way, so all three commands act on the same store.
        return m_hub.KeyStoreV3() != nullptr ? RunV3WriteAsCommand(*m_hub.KeyStoreV3(), rest)
                                             : RunWriteAsCommand(m_hub.KeyStore(), rest);
    }
    if (command == "gc")
    {
        return m_hub.KeyStoreV3() != nullptr ? RunV3GcCommand(*m_hub.KeyStoreV3(), rest)
                                             : RunGcCommand(m_hub.KeyStore(), rest);
    }
    if (command == "dump")
    {
        return m_hub.KeyStoreV3() != nullptr ? RunV3DumpCommand(*m_hub.KeyStoreV3(), rest)
                                             : RunDumpCommand(m_hub.KeyStore(), rest);
    }
    if (command == "version")
    {
        return m_hub.VersionAnswer().RunVersionCommand(rest);
    }
    if (command == "key-stack")
    {
        return m_hub.VersionAnswer().RunKeyStackCommand(rest);
    }
    if (command == "clock")
    {
        // The least value is the type's minimum, so negative offsets pass and "clock -5" is
        // accepted.
        m_hub.Clock().SetOffset(
            Number<std::int64_t>(command, rest, std::numeric_limits<std::int64_t>::min()));
        return "OK";
    }
    if (command == "quit")
    {
        NoArguments(command, rest);
        // Only sets the flag, so this command still gets its "OK".
        m_quit = true;
        return "OK";
    }
    if (command == "disconnect" || command == "pause" || command == "close-after")
    {
        // Each callback may be empty. Testing it before the argument is read gives an error that
        // names the command, instead of a call to an empty callback.
        const bool available = command == "disconnect" ? bool(m_connections.disconnect)
                               : command == "pause"    ? bool(m_connections.pause)
                                                       : bool(m_connections.closeAfter);
        if (!available)
        {
            throw HubCommandError(std::string(command) + ": not available on this hub");
        }
        if (command == "disconnect")
        {
            NoArguments(command, rest);
            m_connections.disconnect();
        }
        else if (command == "pause")
        {
            // Zero is accepted here, while "close-after" below starts at 1 and refuses
            // "close-after 0".
            m_connections.pause(Number<std::int64_t>(command, rest, 0));
        }
        else
        {
            m_connections.closeAfter(Number<std::uint64_t>(command, rest, 1));
        }
        return "OK";
    }
    // Each branch above returns, so only an unmatched word gets here. The comparison is
    // case-sensitive: "Stop" is unknown.
    throw HubCommandError("unknown command '" + std::string(command) + "'");
}

} // namespace HubTest
