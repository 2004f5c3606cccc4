// zeltorane-test-hub: the stand-in hub as a process (TestHub on an actor system of its own,
// listening over TLS). It prints "PORT <n>" and "READY", then answers one command per line of its
// standard input (HubCommands.h) until "quit" or the end of the input. A bad argument ends it with
// status 2 and the usage on standard error. "zeltorane-test-hub seed ..." makes a seed folder
// instead (SeedCommand.h). "--version" is the key stack the hub serves: 1 is a version-3
// filespace (TestHub.h).

#include "Common/FileSpace/KeyStackVersion.h"
#include "Support/Hub/HubCommands.h"
#include "Support/Hub/HubListener.h"
#include "Support/Hub/SeedCommand.h"
#include "Support/Hub/TestHub.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A new option has to be added here, to the list of known names in Parse and, if a test should be
// able to set it through TestHubProcess, to ArgumentsOf.
constexpr const char* Usage =
    "usage: zeltorane-test-hub --listen ADDRESS:PORT --cert FILE --key FILE --filespace-id ID\n"
    "                          --filespace-name NAME --version N --token-key FILE "
    "[--open-session] [--users FILE]\n"
    "                          [--domain NAME] [--store mem|lmdb:DIR] [--file-lock-lease-ms N]\n"
    "                          [--filespace-version N] [--server-key FILE]\n"
    "       zeltorane-test-hub seed ... (zeltorane-test-hub seed --help)\n";

// std::exit does not destroy the local objects of the calling functions, so whoever holds a
// running hub must destroy it before calling this.
[[noreturn]] void BadArguments(const std::string& why)
{
    std::cerr << "zeltorane-test-hub: " << why << "\n" << Usage;
    std::exit(2);
}

struct Arguments
{
    std::string listen;
    CertificateFiles certificate;
    TestHubOptions options;
};

// Works in three passes: it collects name and value pairs in any order, checks that the required
// ones are there, then converts them. Every failure goes through BadArguments, so a returned
// result is complete.
Arguments Parse(int argc, char** argv)
{
    std::map<std::string, std::string> values;
    bool openSession = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        // The one option without a value; repeating it does no harm, unlike the others.
        if (name == "--open-session")
        {
            openSession = true;
            continue;
        }
        if (name != "--listen" && name != "--cert" && name != "--key" && name != "--filespace-id" &&
            name != "--filespace-name" && name != "--version" && name != "--token-key" &&
            name != "--users" && name != "--domain" && name != "--store" &&
            name != "--file-lock-lease-ms" && name != "--filespace-version" &&
            name != "--server-key")
        {
            BadArguments("unknown argument " + name);
        }
        if (i + 1 >= argc)
        {
            BadArguments(name + " needs a value");
        }
        // The next word is taken as the value whatever it looks like: "--users --domain" makes
        // "--domain" the users file.
        if (!values.emplace(name, argv[++i]).second)
        {
            BadArguments(name + " given twice");
        }
    }
    for (const char* required : {"--listen", "--cert", "--key", "--filespace-id",
                                 "--filespace-name", "--version", "--token-key"})
    {
        // An empty value counts as missing, so the lookups below find text for each required name.
        if (values.count(required) == 0 || values[required].empty())
        {
            BadArguments(std::string("missing ") + required);
        }
    }
    Arguments arguments;
    arguments.listen = values["--listen"];
    arguments.certificate.certificate = values["--cert"];
    arguments.certificate.key = values["--key"];
    arguments.options.filespaceId = values["--filespace-id"];
    arguments.options.filespaceName = values["--filespace-name"];
    arguments.options.tokenKeyFile = values["--token-key"];
    arguments.options.openSession = openSession;
    // For an option that was not given, the lookup adds an empty string, and empty is what
    // TestHubOptions takes as "none". The same holds for the domain, the server key and the store.
    arguments.options.usersFile = values["--users"];
    arguments.options.domain = values["--domain"];
    arguments.options.serverKeyFile = values["--server-key"];
    const std::string& store = values["--store"];
    // "lmdb:/tmp/hub" gives the folder "/tmp/hub". A bare "lmdb:" has no folder and falls through
    // to the error below, while "mem" or nothing leaves the folder empty, which keeps the store in
    // memory.
    if (store.rfind("lmdb:", 0) == 0 && store.size() > 5)
    {
        arguments.options.storeFolder = store.substr(5);
    }
    else if (!store.empty() && store != "mem")
    {
        BadArguments("--store needs mem or lmdb:DIR, not " + store);
    }
    // Tested by count rather than by an empty value, so that an option given as "" reaches the
    // number check and is refused instead of passing for absent.
    if (values.count("--file-lock-lease-ms") != 0)
    {
        const std::string& lease = values["--file-lock-lease-ms"];
        std::int64_t ms = 0;
        const auto [end, error] = std::from_chars(lease.data(), lease.data() + lease.size(), ms);
        // Comparing `end` refuses trailing text: "500ms" parses as 500 but stops at the "m". Zero
        // and negative numbers parse and are refused by the last test.
        if (error != std::errc() || end != lease.data() + lease.size() || ms < 1)
        {
            BadArguments("--file-lock-lease-ms needs a number of milliseconds from 1, not " +
                         lease);
        }
        arguments.options.fileLockLease = std::chrono::milliseconds(ms);
    }
    if (values.count("--filespace-version") != 0)
    {
        // Only the layouts of directory entries that the hub can read: none below version 4.
        const std::string& layout = values["--filespace-version"];
        std::uint16_t number = 0;
        const auto [end, error] =
            std::from_chars(layout.data(), layout.data() + layout.size(), number);
        // The parse is checked first, because `number` stays 0 when it fails: "70000" does not fit
        // 16 bits and ends here as an error, while "3" parses and fails the lower bound.
        if (error != std::errc() || end != layout.data() + layout.size() ||
            FilespaceVersion(number) < FilespaceVersion::V4 ||
            FilespaceVersion(number) > FilespaceVersion::Latest)
        {
            BadArguments("--filespace-version needs a filespace version from 4 to " +
                         FilespaceVersion::Latest.ToString() + ", not " + layout);
        }
        arguments.options.filespaceVersion = FilespaceVersion(number);
    }
    const std::string& version = values["--version"];
    // Parses straight into the 16-bit option, so its type sets the range: "65536", "-1" and an
    // empty text all give an error.
    const auto [end, error] =
        std::from_chars(version.data(), version.data() + version.size(), arguments.options.version);
    if (error != std::errc() || end != version.data() + version.size())
    {
        BadArguments("--version needs a number from 0 to 65535, not " + version);
    }
    return arguments;
}

} // namespace

int main(int argc, char** argv)
{
    // Has to come before Parse, which would refuse "seed" as an unknown argument. The command gets
    // only the words after "seed".
    if (argc > 1 && std::string_view(argv[1]) == "seed")
    {
        return HubTest::RunSeedCommand(std::vector<std::string>(argv + 2, argv + argc), std::cout,
                                       std::cerr);
    }
    const Arguments arguments = Parse(argc, argv);
    // The hub's process serves one filespace: its times and record widths are that key stack's.
    SetCurrentKeyStackVersion(KeyStackVersion(arguments.options.version));
    // Declared outside the try block so that the handler can destroy a hub that was built but
    // could not listen. If the constructor itself threw, the pointer is still null and the reset
    // does nothing.
    std::unique_ptr<TestHub> hub;
    std::uint16_t port = 0;
    try
    {
        hub = std::make_unique<TestHub>(arguments.options);
        port = hub->Listen(arguments.listen, arguments.certificate);
    }
    catch (const std::exception& error)
    {
        // The hub's actors are running: exiting under them frees the loggers they still use.
        const std::string why = error.what();
        hub.reset();
        BadArguments(why);
    }
    // Not null here, since Listen has succeeded. The callbacks below keep this reference, so no
    // command may run once the hub is reset.
    HubTest::HubListener& listener = *hub->Listener();
    HubTest::HubCommands commands(
        *hub, {[&listener] { listener.Disconnect(); },
               [&listener](std::int64_t ms) { listener.Pause(std::chrono::milliseconds(ms)); },
               [&listener](std::uint64_t frames) { listener.CloseAfter(frames); }});
    // Printed only after Listen has returned, so a client can connect as soon as it knows the
    // port. The flush matters: TestHubProcess waits for both lines in its constructor, and output
    // to a pipe is buffered.
    std::cout << "PORT " << port << "\nREADY" << std::endl;
    std::string line;
    // The quit flag is tested before the next read, so after "quit" the loop ends without waiting
    // for another line.
    while (!commands.QuitRequested() && std::getline(std::cin, line))
    {
        // One flushed line per command is what TestHubProcess::Command waits for; a reply of two
        // lines would put all later replies out of step.
        std::cout << commands.Execute(line) << std::endl;
    }
    // Reached after "quit" and after the end of the input alike, so a parent that merely closes
    // the pipe also gets status 0.
    hub.reset();
    return 0;
}
