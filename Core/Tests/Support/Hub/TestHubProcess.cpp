/*
 * Starts the hub tool as a child process and talks to it over two pipes, one to its standard input
 * and one from its standard output. The constructor turns the options into command-line arguments,
 * spawns the tool and returns only once the child has reported its port and readiness. After that,
 * each command is one line out and one line back, so calls must not overlap. Quit and Kill both
 * reap the child and reset the pid to -1, which marks the object as finished for every later call.
 */
#include "Support/Hub/TestHubProcess.h"

#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// The names written here have to be ones that Parse in TestHubMain.cpp accepts, since an unknown
// name ends the child with status 2. Optional values are passed only when they differ from the
// defaults, so the child otherwise keeps the defaults of its own TestHubOptions.
std::vector<std::string> ArgumentsOf(const TestHubOptions& options,
                                     const CertificateFiles& certificate)
{
    // Port 0 lets the system pick a free port, so hubs running side by side do not collide; the
    // port chosen comes back in the "PORT" line.
    std::vector<std::string> arguments = {"--listen",
                                          "127.0.0.1:0",
                                          "--cert",
                                          certificate.certificate.string(),
                                          "--key",
                                          certificate.key.string(),
                                          "--filespace-id",
                                          options.filespaceId,
                                          "--filespace-name",
                                          options.filespaceName,
                                          "--version",
                                          std::to_string(options.version),
                                          "--token-key",
                                          options.tokenKeyFile.string()};
    if (options.openSession)
    {
        arguments.push_back("--open-session");
    }
    if (!options.usersFile.empty())
    {
        arguments.push_back("--users");
        arguments.push_back(options.usersFile.string());
    }
    if (!options.domain.empty())
    {
        arguments.push_back("--domain");
        arguments.push_back(options.domain);
    }
    if (!options.serverKeyFile.empty())
    {
        arguments.push_back("--server-key");
        arguments.push_back(options.serverKeyFile.string());
    }
    if (!options.storeFolder.empty())
    {
        arguments.push_back("--store");
        // The folder "/tmp/s" travels as "lmdb:/tmp/s"; the tool strips the five-character prefix
        // again.
        arguments.push_back("lmdb:" + options.storeFolder.string());
    }
    if (options.fileLockLease != HubTest::DefaultFileLockLease)
    {
        arguments.push_back("--file-lock-lease-ms");
        arguments.push_back(std::to_string(options.fileLockLease.count()));
    }
    if (options.filespaceVersion != FilespaceVersion::Unknown)
    {
        arguments.push_back("--filespace-version");
        arguments.push_back(options.filespaceVersion.ToString());
    }
    return arguments;
}

// Waits up to `timeout` for the child; its exit status, or -1 when it has not ended.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

std::filesystem::path TestHubProcess::ToolPath()
{
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv("ZELTORANE_TEST_HUB"); path != nullptr && *path != '\0')
    {
        return path;
    }
#ifdef ZELTORANE_TEST_HUB_IN_BUILD
    // Where the build put it is known by its path inside the build folder, which holds the
    // binaries that run it: an absolute path compiled in would name one checkout's build folder
    // and keep this library out of the compiler cache that every checkout shares.
    if (std::filesystem::path built = FindAboveThisBinary(ZELTORANE_TEST_HUB_IN_BUILD);
        !built.empty())
    {
        return built;
    }
#endif
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zeltorane-test-hub";
}

std::vector<std::string> TestHubProcess::KeptPairArguments()
{
    const std::filesystem::path file = ThrowAwayKeysFile("seed_rsa_keys.pem");
    if (file.empty())
    {
        return {};
    }
    // The number is taken when the arguments are made, whether or not a seed then runs with them:
    // the first call gives 0, the next 1. It is atomic so that threads asking at once get
    // different numbers.
    static std::atomic<int> seeds{0};
    return {"--rsa-keys", file.string(), "--seed-ordinal", std::to_string(seeds++)};
}

int TestHubProcess::Run(const std::vector<std::string>& arguments, std::string* output)
{
    const ScratchFolder folder;
    std::vector<std::string> argv = {ToolPath().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const int status = RunProgram(argv, folder.Path() / "output");
    if (output != nullptr)
    {
        std::ifstream file(folder.Path() / "output");
        std::ostringstream text;
        text << file.rdbuf();
        *output = text.str();
    }
    return status;
}

TestHubProcess::TestHubProcess(const TestHubOptions& options, const CertificateFiles& certificate)
{
    const std::filesystem::path tool = ToolPath();
    if (::access(tool.c_str(), X_OK) != 0)
    {
        throw std::runtime_error("the stand-in hub was not found at " + tool.string() +
                                 ": build zeltorane-test-hub or set ZELTORANE_TEST_HUB");
    }
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the pipe ends out of the spawned programs, except for the two copies
    // that the dup2 actions make as standard input and output. A child that held the write end of
    // its own input would never see that input end.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
    {
        throw std::runtime_error("no pipe for the stand-in hub");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    std::vector<std::string> arguments = ArgumentsOf(options, certificate);
    arguments.insert(arguments.begin(), tool.string());
    std::vector<char*> argv;
    // The pointers lead into the strings of `arguments`, so the vector must not change between
    // here and the spawn.
    for (std::string& argument : arguments)
    {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const int result = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's copies of the child's ends are closed as well. Were its write end of the output
    // left open, ReadLine would wait for ever after the child's death instead of meeting the end
    // of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_input = ::fdopen(toChild[1], "w");
    m_output = ::fdopen(fromChild[0], "r");
    if (result != 0)
    {
        m_pid = -1;
        throw std::runtime_error("the stand-in hub could not be started");
    }
    // A child that ends early, for example over a bad argument, yields two empty lines here, and
    // the check below fails.
    const std::string portLine = ReadLine();
    const std::string ready = ReadLine();
    if (portLine.rfind("PORT ", 0) != 0 || ready != "READY")
    {
        // The destructor does not run for an object whose constructor throws, so the child has to
        // be ended and reaped here.
        Quit();
        throw std::runtime_error("the stand-in hub did not come up: '" + portLine + "'");
    }
    // "PORT 40123" gives 40123: the prefix with its space is five characters.
    m_port = static_cast<std::uint16_t>(std::stoi(portLine.substr(5)));
}

TestHubProcess::~TestHubProcess()
{
    // Returns at once after an earlier Quit or Kill; otherwise it can block for about 10 s before
    // the child is killed.
    Quit();
}

// Blocks until a newline or the end of the output, with no time limit. The newline is dropped, and
// at the end of the output the result is whatever came before it, possibly nothing.
std::string TestHubProcess::ReadLine()
{
    std::string line;
    for (int c = std::fgetc(m_output); c != EOF && c != '\n'; c = std::fgetc(m_output))
    {
        line.push_back(static_cast<char>(c));
    }
    return line;
}

std::string TestHubProcess::Command(const std::string& line)
{
    // The line must hold no newline of its own: the tool would take it as two commands and answer
    // twice, and every later reply would belong to the command before. The flush is needed because
    // a stream on a pipe is buffered, and the tool would otherwise never see the command.
    if (m_pid <= 0 || std::fputs((line + "\n").c_str(), m_input) < 0 || std::fflush(m_input) != 0)
    {
        throw std::runtime_error("the stand-in hub has gone");
    }
    return ReadLine();
}

void TestHubProcess::Kill()
{
    // Nothing is sent first, so the hub gets no chance to stop its services or tidy its store.
    if (m_pid <= 0)
    {
        return;
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    std::fclose(m_input);
    std::fclose(m_output);
    m_input = nullptr;
    m_output = nullptr;
    m_pid = -1;
}

int TestHubProcess::Quit()
{
    if (m_pid <= 0)
    {
        return -1;
    }
    std::fputs("quit\n", m_input);
    std::fflush(m_input);
    // Closing the input also ends the tool's read loop, even if the "quit" line did not get
    // through.
    std::fclose(m_input);
    m_input = nullptr;
    int status = WaitFor(m_pid, std::chrono::seconds(10));
    if (status < 0)
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // Closed only after the child has ended, so that its last reply still has a reader.
    std::fclose(m_output);
    m_output = nullptr;
    m_pid = -1;
    return status;
}
