#pragma once

// The stand-in hub as a second process, for tests that need one: runs zeltorane-test-hub (the
// path in ZELTORANE_TEST_HUB, else the one beside the running test binary) with the arguments of
// the options, waits for "PORT <n>" and "READY", sends commands and reads their reply lines;
// Quit (and the destructor) sends "quit" and kills the process when it has not ended 10 s later.
//
//     TestHubProcess hub(options, certificates.Hub());
//     hub.Command("fail EchoService*1 6 go away");    // "OK"
//     client->RegisterHost(id, {"127.0.0.1:" + std::to_string(hub.Port())}, serverName);

#include "Support/Hub/TestHub.h"
#include "Support/Peers/TestCertificates.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

class TestHubProcess
{
public:
    // Throws std::runtime_error with what the process printed when it does not come up.
    TestHubProcess(const TestHubOptions& options, const CertificateFiles& certificate);
    ~TestHubProcess();

    TestHubProcess(const TestHubProcess&) = delete;
    TestHubProcess& operator=(const TestHubProcess&) = delete;

    // The tool's path.
    static std::filesystem::path ToolPath();

    // Runs the tool with the arguments to its end and returns its exit status; its standard
    // input is empty and its output goes to `output`.
    static int Run(const std::vector<std::string>& arguments, std::string* output = nullptr);

    // For a "seed" command of this process: its kept RSA pairs ("--rsa-keys", the build's file
    // of throw-away pairs, "--seed-ordinal", a number no other seed of this process took), so
    // that it does not generate them and no two seeds of the process share one (SeedCommand.h);
    // none where the build's file is not found (the seed then generates its pairs).
    static std::vector<std::string> KeptPairArguments();

    std::uint16_t Port() const { return m_port; }
    // The reply line to the command. Throws std::runtime_error when the process has gone.
    std::string Command(const std::string& line);
    // Sends "quit" and returns the exit status (-1 when it had to be killed).
    int Quit();
    // Ends the process with SIGKILL, as a crash would, and waits for it.
    void Kill();

private:
    std::string ReadLine();

    pid_t m_pid = -1;
    std::FILE* m_input = nullptr;
    std::FILE* m_output = nullptr;
    std::uint16_t m_port = 0;
};
