/*
 * Runs the s3rver program as a child process over a scratch data folder and tells tests how to
 * reach it. The constructor builds the command line from the options and starts the process;
 * Restart reuses that same process object, so the stored objects carry over. Tests can share one
 * lazily started peer and keep apart by taking their bucket names from FreshBucketName.
 */
#include "Support/ObjectStore/Peers/S3rverPeer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>

S3rverPeer::S3rverPeer(S3rverOptions options)
    : m_options(std::move(options))
{
    std::filesystem::create_directories(m_folder.Path() / "data");
    // The port is a parameter because PeerProcess supplies it. The lambda reads the options and
    // folder through this, so both must be set before Start.
    auto arguments = [this](std::uint16_t port) {
        std::vector<std::string> argv = {Program().string(), "--silent",
                                         "--address",        "127.0.0.1",
                                         "--port",           std::to_string(port),
                                         "--directory",      (m_folder.Path() / "data").string()};
        if (UsesTls())
        {
            argv.insert(argv.end(), {"--cert", m_options.certFile.string(), "--key",
                                     m_options.keyFile.string()});
        }
        return argv;
    };
    m_process = std::make_unique<PeerProcess>("s3rver", arguments, m_folder.Path() / "s3rver.log");
    m_process->Start();
}

void S3rverPeer::Restart()
{
    m_process->Stop();
    m_process->Start();
}

std::string S3rverPeer::Endpoint() const
{
    return "127.0.0.1:" + std::to_string(Port());
}

std::string S3rverPeer::Url() const
{
    return (UsesTls() ? "https://" : "http://") + Endpoint();
}

std::filesystem::path S3rverPeer::Program()
{
    // An empty variable counts as unset and falls through to the repository's own copy.
    if (const char* program = std::getenv("ZT_S3RVER"); program != nullptr && *program != '\0')
    {
        return program;
    }
    return RepositoryRoot() / ".deps" / "node" / "node_modules" / ".bin" / "s3rver";
}

S3rverPeer& S3rverPeer::Shared()
{
    static S3rverPeer peer;
    return peer;
}

// Characters other than letters and digits become '-': "List_Keys" gives "zt-list-keys-1" on the
// first call.
std::string S3rverPeer::FreshBucketName(const std::string& stem)
{
    static std::atomic<int> counter{0};
    std::string name = "zt-";
    for (char c : stem)
    {
        name += std::isalnum(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                    : '-';
    }
    // Cutting before the number is added keeps the counter whole, so long stems with the same
    // beginning still differ, and the name stays within S3's 63 characters.
    name = name.substr(0, 50);
    return name + "-" + std::to_string(++counter);
}
