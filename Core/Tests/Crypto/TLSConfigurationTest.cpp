#include "Crypto/TLSConfiguration.h"

#include "../Common/KilledChild.h"
#include "../Common/LogCapture.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Peers/PeerProcess.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Apart from the other sources of its unity batch (see cmake/ZeltoraneModules.cmake).
namespace TLSConfigurationTestLocal {
namespace {
namespace fs = std::filesystem;
using boost::asio::ip::tcp;

// An "openssl s_server" on 127.0.0.1 presenting the certificate, with extra options; it answers
// HTTP requests with a status page (-www), which also keeps it from ending when its input does.
class OpenSslServer
{
public:
    OpenSslServer(const CertificateFiles& certificate, const std::vector<std::string>& options)
    {
        auto arguments = [certificate, options](std::uint16_t port) {
            std::vector<std::string> argv = {"/usr/bin/openssl",
                                             "s_server",
                                             "-accept",
                                             "127.0.0.1:" + std::to_string(port),
                                             "-cert",
                                             certificate.certificate.string(),
                                             "-key",
                                             certificate.key.string(),
                                             "-www"};
            argv.insert(argv.end(), options.begin(), options.end());
            return argv;
        };
        m_process.emplace("openssl s_server", arguments, m_folder.Path() / "s_server.log");
        m_process->Start();
    }

    std::uint16_t Port() const { return m_process->Port(); }

private:
    ScratchFolder m_folder;
    std::optional<PeerProcess> m_process;
};

struct HandshakeResult
{
    boost::system::error_code error;
    std::string protocol;
    std::string cipher;
};

// One client connection from the context to 127.0.0.1:port, through its handshake.
HandshakeResult Handshake(TLSContext& context, std::uint16_t port)
{
    boost::asio::io_context io;
    boost::asio::ssl::stream<tcp::socket> stream(io, context.Context());
    HandshakeResult result;
    stream.lowest_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, result.error);
    if (result.error)
    {
        return result;
    }
    context.HandleSession(stream.native_handle());
    stream.handshake(boost::asio::ssl::stream_base::client, result.error);
    if (!result.error)
    {
        result.protocol = SSL_get_version(stream.native_handle());
        result.cipher = SSL_get_cipher_name(stream.native_handle());
    }
    return result;
}

// What `openssl s_client <arguments>` printed, run to its end with no input.
std::string RunOpenSslClient(const std::vector<std::string>& arguments)
{
    const ScratchFolder folder;
    std::vector<std::string> argv = {"openssl", "s_client"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunProgram(argv, folder.Path() / "s_client.log");
    return ReadTextFile(folder.Path() / "s_client.log");
}

// A server context of the factory accepting connections on 127.0.0.1 on a thread of its own,
// each through its handshake; the names the check was asked are recorded.
class ContextServer
{
public:
    ContextServer(const TLSContextFactory& factory, const std::string& acceptedName)
        : m_acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0})
    {
        auto callbacks = std::make_shared<ServerCallbacks>();
        callbacks->serverNameCheck = [this, acceptedName](const std::string& name) {
            std::lock_guard lock(m_mutex);
            m_askedNames.push_back(name);
            return name == acceptedName || name.empty();
        };
        m_context = factory.CreateServerCtx(callbacks);
        m_thread = std::thread([this] { Serve(); });
    }

    ~ContextServer()
    {
        m_stopping = true;
        boost::system::error_code ignored;
        tcp::socket wake(m_io);
        wake.connect(m_acceptor.local_endpoint(), ignored);
        m_thread.join();
    }

    std::uint16_t Port() const { return m_acceptor.local_endpoint().port(); }

    std::vector<std::string> AskedNames()
    {
        std::lock_guard lock(m_mutex);
        return m_askedNames;
    }

private:
    void Serve()
    {
        while (!m_stopping)
        {
            boost::asio::ssl::stream<tcp::socket> stream(m_io, m_context->Context());
            boost::system::error_code error;
            m_acceptor.accept(stream.lowest_layer(), error);
            if (error || m_stopping)
            {
                return;
            }
            m_context->HandleSession(stream.native_handle());
            stream.handshake(boost::asio::ssl::stream_base::server, error);
            if (!error)
            {
                char byte;
                boost::asio::read(stream, boost::asio::buffer(&byte, 1), error);
            }
        }
    }

    boost::asio::io_context m_io;
    tcp::acceptor m_acceptor;
    std::shared_ptr<TLSContext> m_context;
    std::mutex m_mutex;
    std::vector<std::string> m_askedNames;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

class TLSConfigurationTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { certificates.emplace(); }
    static void TearDownTestSuite() { certificates.reset(); }

    static TLSContextConfig ClientConfig()
    {
        TLSContextConfig config;
        config.clientVerification.caCertificates = {certificates->CaPem()};
        config.clientVerification.handlers.push_back(
            std::make_shared<VerifyCommonName>(certificates->HubName()));
        config.sessionHandlers.push_back(std::make_shared<SNISetter>(certificates->HubName()));
        return config;
    }

    static TLSContextConfig ServerConfig()
    {
        TLSContextConfig config;
        config.certificate = ReadTextFile(certificates->Hub().certificate) + certificates->CaPem();
        config.privateKey = ReadTextFile(certificates->Hub().key);
        return config;
    }

    static inline std::optional<HubTestCertificates> certificates;
};

TEST_F(TLSConfigurationTest, ClientSpeaksTls12OnlyAndTrustsItsCaCertificates)
{
    const auto& c = *certificates;
    const TLSContextFactory factory(ClientConfig());
    struct Case
    {
        std::string description;
        CertificateFiles certificate;
        std::vector<std::string> serverOptions;
        bool completes;
    };
    const std::vector<Case> cases = {
        {"TLS 1.2 server chaining to the CA", c.Hub(), {}, true},
        {"TLS 1.3 only", c.Hub(), {"-tls1_3"}, false},
        {"TLS 1.1 only", c.Hub(), {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, false},
        // Suites outside the list (here: no encryption at all) are never agreed on.
        {"only suites outside the list", c.Hub(), {"-tls1_2", "-cipher", "NULL@SECLEVEL=0"}, false},
        {"unknown CA", c.OtherCa(), {}, false},
        {"wrong name", c.WrongName(), {}, false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.description);
        const OpenSslServer server(test.certificate, test.serverOptions);
        const auto context = factory.CreateClientCtx(c.HubName());
        const HandshakeResult result = Handshake(*context, server.Port());
        EXPECT_EQ(!result.error, test.completes) << result.error.message();
        if (test.completes)
        {
            EXPECT_EQ(result.protocol, "TLSv1.2");
        }
    }
    // The servers above would have served another client: what failed was ours refusing.
    const OpenSslServer tls13(c.Hub(), {"-tls1_3"});
    EXPECT_NE(RunOpenSslClient({"-brief", "-connect", "127.0.0.1:" + std::to_string(tls13.Port())})
                  .find("Protocol version: TLSv1.3"),
              std::string::npos);
    const OpenSslServer tls11(c.Hub(), {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    EXPECT_NE(RunOpenSslClient({"-brief", "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0", "-connect",
                                "127.0.0.1:" + std::to_string(tls11.Port())})
                  .find("Protocol version: TLSv1.1"),
              std::string::npos);
}

TEST_F(TLSConfigurationTest, ContextsHoldTheFixedSettings)
{
    const TLSContextFactory clientFactory(ClientConfig());
    const TLSContextFactory serverFactory(ServerConfig());
    for (const auto& context : {clientFactory.CreateClientCtx(certificates->HubName()),
                                serverFactory.CreateServerCtx(std::make_shared<ServerCallbacks>())})
    {
        SSL_CTX* native = context->NativeHandle();
        EXPECT_EQ(SSL_CTX_get_min_proto_version(native), TLS1_2_VERSION);
        EXPECT_EQ(SSL_CTX_get_max_proto_version(native), TLS1_2_VERSION);
        EXPECT_NE(SSL_CTX_get_options(native) & SSL_OP_NO_COMPRESSION, 0u);
        const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(native);
        ASSERT_GT(sk_SSL_CIPHER_num(ciphers), 0);
        for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
        {
            const std::string name = SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i));
            for (const char* excluded : {"RC4", "RC2", "DES", "IDEA"})
            {
                EXPECT_EQ(name.find(excluded), std::string::npos) << name;
            }
        }
    }
    const auto server = serverFactory.CreateServerCtx(std::make_shared<ServerCallbacks>());
    const auto options = SSL_CTX_get_options(server->NativeHandle());
    EXPECT_EQ(options & SSL_OP_ALL, static_cast<std::uint64_t>(SSL_OP_ALL));
    EXPECT_NE(options & SSL_OP_NO_SSLv3, 0u);
    EXPECT_NE(options & SSL_OP_NO_TLSv1, 0u);
    EXPECT_NE(options & SSL_OP_NO_TLSv1_1, 0u);
}

TEST_F(TLSConfigurationTest, ServerAnswersOnlyTheNamesItsCheckAccepts)
{
    const TLSContextFactory factory(ServerConfig());
    ContextServer server(factory, certificates->HubName());
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());

    const std::string wrong =
        RunOpenSslClient({"-brief", "-connect", address, "-servername", "other.invalid"});
    EXPECT_NE(wrong.find("unrecognized name"), std::string::npos) << wrong;
    EXPECT_NE(wrong.find("alert number 112"), std::string::npos) << wrong;

    const std::string right =
        RunOpenSslClient({"-brief", "-connect", address, "-servername", certificates->HubName(),
                          "-CAfile", certificates->CaFile().string()});
    EXPECT_NE(right.find("CONNECTION ESTABLISHED"), std::string::npos) << right;
    EXPECT_NE(right.find("Protocol version: TLSv1.2"), std::string::npos) << right;
    EXPECT_NE(right.find("Verification: OK"), std::string::npos) << right;

    const std::string none = RunOpenSslClient({"-brief", "-connect", address, "-noservername"});
    EXPECT_NE(none.find("CONNECTION ESTABLISHED"), std::string::npos) << none;

    EXPECT_EQ(server.AskedNames(),
              (std::vector<std::string>{"other.invalid", certificates->HubName(), ""}));
}

TEST_F(TLSConfigurationTest, ServerChecksClientCertificatesWhenAsked)
{
    TLSContextConfig config = ServerConfig();
    config.verifyClients = true;
    config.serverVerification.caCertificates = {certificates->CaPem()};
    const TLSContextFactory factory(config);
    // Before the server's thread: that thread logs into the capture.
    LogCapture capture("SSLVerify");
    ContextServer server(factory, certificates->HubName());
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());

    const std::string withCertificate = RunOpenSslClient(
        {"-brief", "-connect", address, "-cert", certificates->WebService().certificate.string(),
         "-key", certificates->WebService().key.string()});
    EXPECT_NE(withCertificate.find("CONNECTION ESTABLISHED"), std::string::npos) << withCertificate;
    EXPECT_TRUE(capture.Contains(LogLevel::Info,
                                 "Certificate verified for <incoming connection> Subject=[CN = "
                                 "localhost]"));
    const std::string otherCa = RunOpenSslClient({"-brief", "-connect", address, "-cert",
                                                  certificates->OtherCa().certificate.string(),
                                                  "-key", certificates->OtherCa().key.string()});
    EXPECT_EQ(otherCa.find("CONNECTION ESTABLISHED"), std::string::npos) << otherCa;
    EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                 "Failing with a preverified error for <incoming connection>"));
}

TEST_F(TLSConfigurationTest, ServerContextNeedsBothCertificateAndKey)
{
    for (const bool withKey : {false, true})
    {
        TLSContextConfig config = ServerConfig();
        (withKey ? config.certificate : config.privateKey).clear();
        const TLSContextFactory factory(config);
        EXPECT_EQ(factory.CreateServerCtx(std::make_shared<ServerCallbacks>()), nullptr);
    }
}

TEST_F(TLSConfigurationTest, BrokenInputFailsNamingTheStep)
{
    const std::string broken = "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n";
    const std::string brokenKey =
        "-----BEGIN PRIVATE KEY-----\nbroken\n-----END PRIVATE KEY-----\n";
    struct Case
    {
        std::string description;
        bool server;
        std::function<void(TLSContextConfig&)> spoil;
        std::string step;
    };
    const std::vector<Case> cases = {
        {"CA certificate", false,
         [&](TLSContextConfig& config) { config.clientVerification.caCertificates = {broken}; },
         "add_certificate_authority"},
        {"client certificate", false,
         [&](TLSContextConfig& config) {
             config.certificate = broken;
             config.privateKey = ReadTextFile(certificates->Hub().key);
         },
         "use_certificate"},
        {"client key", false,
         [&](TLSContextConfig& config) {
             config.certificate = ReadTextFile(certificates->Hub().certificate);
             config.privateKey = brokenKey;
         },
         "use_private_key"},
        {"server chain", true, [&](TLSContextConfig& config) { config.certificate = broken; },
         "use_certificate_chain"},
        {"server key", true, [&](TLSContextConfig& config) { config.privateKey = brokenKey; },
         "use_private_key"},
        {"key of another certificate", true,
         [&](TLSContextConfig& config) {
             config.privateKey = ReadTextFile(certificates->WrongName().key);
         },
         "use_private_key"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.description);
        TLSContextConfig config = test.server ? ServerConfig() : ClientConfig();
        test.spoil(config);
        const TLSContextFactory factory(config);
        try
        {
            if (test.server)
            {
                factory.CreateServerCtx(std::make_shared<ServerCallbacks>());
            }
            else
            {
                factory.CreateClientCtx(certificates->HubName());
            }
            ADD_FAILURE() << "no failure";
        }
        catch (const boost::system::system_error& error)
        {
            EXPECT_EQ(std::string(error.what()).rfind(test.step + ":", 0), 0u) << error.what();
        }
    }
}

// With a terminal to ask on, loading an encrypted key still asks nothing: the child that tries
// has a pseudo-terminal as its controlling terminal. A prompt appears on the terminal's other
// end, and the child that waits for an answer is killed; a child that fails reports why and
// ends, which closes the terminal.
TEST_F(TLSConfigurationTest, EncryptedKeyFailsWithoutAPrompt)
{
    const ScratchFolder folder;
    const auto encrypted = folder.Path() / "encrypted.key";
    ASSERT_EQ(RunProgram({"openssl", "pkey", "-in", certificates->Hub().key.string(), "-aes256",
                          "-passout", "pass:secret", "-out", encrypted.string()},
                         folder.Path() / "pkey.log"),
              0);
    for (const bool server : {true, false})
    {
        SCOPED_TRACE(server ? "server context" : "client context");
        TLSContextConfig config = server ? ServerConfig() : ClientConfig();
        config.certificate = ReadTextFile(certificates->Hub().certificate);
        config.privateKey = ReadTextFile(encrypted);
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const std::string terminal = ::ptsname(master);
        struct Report
        {
            bool threw;
            char text[200];
        };
        KilledChild child([&](int reportFd) {
            ::setsid();
            const int slave = ::open(terminal.c_str(), O_RDWR); // the controlling terminal now
            ::dup2(slave, STDIN_FILENO);
            Report report{};
            [[maybe_unused]] auto written = ::write(reportFd, &report, sizeof(report));
            try
            {
                const TLSContextFactory factory(config);
                if (server)
                {
                    factory.CreateServerCtx(std::make_shared<ServerCallbacks>());
                }
                else
                {
                    factory.CreateClientCtx(certificates->HubName());
                }
            }
            catch (const std::exception& error)
            {
                report.threw = true;
                std::strncpy(report.text, error.what(), sizeof(report.text) - 1);
            }
            written = ::write(reportFd, &report, sizeof(report));
            ::_exit(0);
        });
        Report report{};
        ASSERT_TRUE(child.Read(report)) << "the child did not start";
        ::pollfd terminalEnd{master, POLLIN, 0};
        std::string prompt;
        if (::poll(&terminalEnd, 1, 20000) > 0 && (terminalEnd.revents & POLLIN) != 0)
        {
            char text[256] = {};
            prompt.assign(text, static_cast<std::size_t>(
                                    std::max<ssize_t>(0, ::read(master, text, sizeof(text) - 1))));
            child.Kill();
        }
        ::close(master);
        EXPECT_EQ(prompt, "");
        ASSERT_TRUE(child.Read(report)) << "the child waited for a passphrase";
        EXPECT_TRUE(report.threw);
        EXPECT_EQ(
            std::string(report.text).rfind("use_private_key: the private key is encrypted", 0), 0u)
            << report.text;
    }
}

TEST(SNISetterTest, PutsTheNameIntoTheSession)
{
    SNISetter(std::string("hub.invalid")).Handle(nullptr);
    std::unique_ptr<SSL_CTX, OpenSslDeleter<SSL_CTX_free>> context(
        SSL_CTX_new(TLS_client_method()));
    std::unique_ptr<SSL, OpenSslDeleter<SSL_free>> session(SSL_new(context.get()));
    SNISetter("hub.invalid").Handle(session.get());
    EXPECT_STREQ(SSL_get_servername(session.get(), TLSEXT_NAMETYPE_host_name), "hub.invalid");

    // A name longer than the extension can carry is refused by the library.
    LogCapture capture;
    EXPECT_THROW(SNISetter(std::string(300, 'a')).Handle(session.get()), SystemException);
    EXPECT_TRUE(capture.Contains(LogLevel::Error, "Failed to configure the SSL SNI Hostname: "));
}

} // namespace
} // namespace TLSConfigurationTestLocal
