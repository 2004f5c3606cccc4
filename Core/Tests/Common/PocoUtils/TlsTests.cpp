/*
 * Checks TLS client contexts against live "openssl s_server" processes on the loopback interface
 * and against certificate files made for the run. The suite setup creates two CAs and a server
 * certificate from each, and the tests share these files. Some tests make real requests to see
 * which servers a context accepts; others count or name the certificates in its store and watch
 * the log. The openssl program must be on the path. The last test installs a context in Poco's
 * SSLManager, which is shared by the whole process.
 */
#include "../LogCapture.h"
#include "Common/PocoUtils/SslInitialization.h"
#include "Common/PocoUtils/SystemTrustAnchors.h"
#include "Support/Peers/TestCertificates.h"

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/SSLException.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {
namespace fs = std::filesystem;

const std::string serverName = "zt-test.example";

// An "openssl s_server" on 127.0.0.1 and a free port, answering HTTP requests with a status
// page, stopped by the destructor.
class TestTlsServer
{
public:
    // Blocks until the server reports its port or its output ends. If it exits early the port
    // stays 0, which the tests assert against before they connect.
    TestTlsServer(const fs::path& certificate, const fs::path& key,
                  const std::vector<std::string>& options = {})
    {
        // Port 0 lets the system choose a free one, so several servers can run at once.
        std::vector<std::string> arguments = {"s_server", "-accept", "127.0.0.1:0", "-www"};
        if (certificate.empty())
        {
            arguments.push_back("-nocert");
        }
        else
        {
            arguments.insert(arguments.end(),
                             {"-cert", certificate.string(), "-key", key.string()});
        }
        arguments.insert(arguments.end(), options.begin(), options.end());
        // Standard output and standard error share one pipe, so the loop below finds the line
        // whichever of them carries it.
        process.emplace(Poco::Process::launch("openssl", arguments, &input, &output, &output));
        Poco::PipeInputStream stream(output);
        // s_server names the port it bound as "ACCEPT 127.0.0.1:<port>" once it listens.
        for (std::string line; std::getline(stream, line);)
        {
            const std::string prefix = "ACCEPT 127.0.0.1:";
            if (line.rfind(prefix, 0) == 0)
            {
                port = static_cast<std::uint16_t>(std::stoi(line.substr(prefix.size())));
                // The server keeps running, so reading on would block waiting for a further line.
                break;
            }
        }
    }

    ~TestTlsServer()
    {
        // The handle is set whenever this runs, because a launch that throws leaves no object to
        // destroy. Waiting after the kill reaps the child process.
        Poco::Process::kill(*process);
        process->wait();
    }

    std::uint16_t GetPort() const { return port; }

private:
    Poco::Pipe input;
    Poco::Pipe output;
    // Optional because the process is launched in the constructor's body, after the members have
    // been initialised.
    std::optional<Poco::ProcessHandle> process;
    std::uint16_t port = 0;
};

// The first bytes of the answer to a request over a TLS connection to the server under the
// given host name; throws the library's exception when the connection cannot be set up.
std::string Request(std::uint16_t port, const std::string& hostName,
                    const Poco::Net::Context::Ptr& context)
{
    Poco::Net::SecureStreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port), hostName,
                                         context);
    // HTTP/1.0 without keep-alive: the server closes the connection after its answer, which ends
    // the loop below if the answer is short.
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    char answer[16] = {};
    int received = 0;
    // One call may return fewer bytes than asked for, so it reads on until 15 have come or the
    // connection ends. The tests compare the first 12, as in "HTTP/1.0 200".
    while (received < 15)
    {
        const int count = socket.receiveBytes(answer + received, 15 - received);
        if (count <= 0)
        {
            break;
        }
        received += count;
    }
    return std::string(answer, static_cast<size_t>(received));
}

// Returns the DER bytes, the form in which LoadCertificates is given its list.
std::string DerOf(const fs::path& pemFile)
{
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pemFile.c_str(), "r"), &std::fclose);
    X509Pointer certificate(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate.get(), &der);
    std::string bytes(reinterpret_cast<char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

int StoreSize(SSL_CTX* context)
{
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(context)));
}

// A throw-away trusted CA, an untrusted one, and server certificates issued by each.
class TlsTest : public testing::Test
{
protected:
    // Runs once for the suite, so tests must leave these files as they are and write their own
    // under other names.
    static void SetUpTestSuite()
    {
        folder = fs::temp_directory_path() / ("TlsTest-" + std::to_string(getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string ca : {"trusted", "untrusted"})
        {
            // For "trusted" this gives trusted-ca.pem, trusted-server.pem and trusted-server.key,
            // the names the tests pass to File. Both server certificates carry the same host name,
            // so they differ in their issuer only.
            const TestCertificateAuthority authority(folder, ca + "-ca", ca + " test CA");
            authority.Issue(ca + "-server", serverName, {"DNS:" + serverName});
        }
    }

    static void TearDownTestSuite() { fs::remove_all(folder); }

    static fs::path File(const std::string& name) { return folder / name; }

    // A machine without the system bundle still works, since a source that cannot be read is
    // logged and the next one is loaded.
    static Poco::Net::Context::Ptr TrustingTestCa()
    {
        return CreateDefaultClientContext(
            {{"/etc/ssl/certs/ca-certificates.crt", "system CA bundle"},
             {File("trusted-ca.pem"), "test CA"}});
    }

    // Static because the suite's setup and teardown run without a fixture object.
    static inline fs::path folder;
};

TEST_F(TlsTest, VerifiesChainAndHostName)
{
    TestTlsServer trustedServer(File("trusted-server.pem"), File("trusted-server.key"));
    TestTlsServer untrustedServer(File("untrusted-server.pem"), File("untrusted-server.key"));
    ASSERT_NE(trustedServer.GetPort(), 0);
    ASSERT_NE(untrustedServer.GetPort(), 0);
    const auto context = TrustingTestCa();

    // The accepted request shows that server, context and name fit together, so each refusal below
    // comes from the one thing changed: first the issuer, then the name.
    EXPECT_EQ(Request(trustedServer.GetPort(), serverName, context).substr(0, 12), "HTTP/1.0 200");
    EXPECT_THROW(Request(untrustedServer.GetPort(), serverName, context), Poco::Net::SSLException);
    // A certificate for another name is refused, on the loopback interface too.
    for (const char* otherName : {"other.example", "localhost", "127.0.0.1"})
    {
        EXPECT_THROW(Request(trustedServer.GetPort(), otherName, context), Poco::Net::SSLException)
            << otherName;
    }
}

TEST_F(TlsTest, RefusesOldProtocolsAndAnonymousSuites)
{
    const auto context = TrustingTestCa();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context->sslContext()), TLS1_2_VERSION);
    STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(context->sslContext());
    for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
    {
        const SSL_CIPHER* cipher = sk_SSL_CIPHER_value(ciphers, i);
        // Suites without authentication or, in the next check, without encryption must not be on
        // offer. TLS 1.3 suites report NID_auth_any here and pass.
        EXPECT_NE(SSL_CIPHER_get_auth_nid(cipher), NID_auth_null) << SSL_CIPHER_get_name(cipher);
        EXPECT_NE(SSL_CIPHER_get_cipher_nid(cipher), NID_undef) << SSL_CIPHER_get_name(cipher);
    }

    // A server that speaks TLS 1.1 only: a permissive client gets through, ours does not.
    TestTlsServer oldServer(File("trusted-server.pem"), File("trusted-server.key"),
                            {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    ASSERT_NE(oldServer.GetPort(), 0);
    Poco::Net::Context::Params permissiveParams;
    permissiveParams.verificationMode = Poco::Net::Context::VERIFY_NONE;
    // Recent OpenSSL speaks TLS 1.1 only at security level 0, so this client lowers it as the
    // server does.
    permissiveParams.cipherList = "ALL:@SECLEVEL=0";
    Poco::Net::Context::Ptr permissive =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, permissiveParams);
    // Proves that the old server does answer, so the refusal that follows is the strict context's
    // doing.
    EXPECT_EQ(Request(oldServer.GetPort(), serverName, permissive).substr(0, 12), "HTTP/1.0 200");
    EXPECT_THROW(Request(oldServer.GetPort(), serverName, context), Poco::Net::SSLException);

    // A server without a certificate offers anonymous suites only.
    TestTlsServer anonymousServer({}, {}, {"-tls1_2", "-cipher", "aNULL:@SECLEVEL=0"});
    ASSERT_NE(anonymousServer.GetPort(), 0);
    EXPECT_THROW(Request(anonymousServer.GetPort(), serverName, context), Poco::Net::SSLException);
}

TEST_F(TlsTest, LoadsDecodableCertificatesAndSkipsTheRest)
{
    LogCapture capture;
    Poco::Net::Context::Ptr context = CreateDefaultClientContext({});
    // With no sources the store is empty and nothing falls back to the system bundle, so the
    // counts below are absolute.
    ASSERT_EQ(StoreSize(context->sslContext()), 0);

    const std::string trusted = DerOf(File("trusted-ca.pem"));
    // Of the five entries only the first and the last load. Plain text, an empty string and a
    // certificate with bytes after its end are skipped without stopping the rest.
    LoadCertificates(
        context->sslContext(),
        {trusted, "not a certificate", "", trusted + "trailing", DerOf(File("untrusted-ca.pem"))},
        "test list");
    // The log counts what was offered, 5, while the store holds what could be decoded, 2.
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Reading 5 certificates from the test list"));
    EXPECT_EQ(StoreSize(context->sslContext()), 2);

    LoadCertificates(context->sslContext(), {}, "empty list");
    EXPECT_TRUE(capture.Contains(LogLevel::Warning,
                                 "Attempted to load certificates with empty certificate array"));

    // A missing source is reported and the next one still loads.
    std::ofstream(File("bundle.pem"))
        << "garbage\n-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"
        << std::ifstream(File("trusted-ca.pem")).rdbuf();
    context = CreateDefaultClientContext(
        {{File("missing.pem"), "missing bundle"}, {File("bundle.pem"), "local bundle"}});
    EXPECT_TRUE(
        capture.Contains(LogLevel::Error, "Failed to read the missing bundle with an error: "));
    // Both PEM blocks are counted, although the first cannot be decoded and only one certificate
    // reaches the store.
    EXPECT_TRUE(capture.Contains(LogLevel::Info, "Reading 2 certificates from the local bundle"));
    EXPECT_EQ(StoreSize(context->sslContext()), 1);
}

// The common names of the certificates in the context's store.
std::set<std::string> StoreSubjects(SSL_CTX* context)
{
    // A set leaves the order of the store out of the comparison.
    std::set<std::string> names;
    const STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i)
    {
        // Borrowed from the store and not freed. It is null for an object that is not a
        // certificate, so the store must hold certificates only.
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        char name[256] = {};
        X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, name,
                                  sizeof(name));
        names.insert(name);
    }
    return names;
}

// Each context trusts what the bundle holds when the context is made, read again or not: the
// same file rewritten to the same size with its modification time put back, a file read before
// that is gone, and a bundle with undecodable blocks read twice (logged with all its blocks).
TEST_F(TlsTest, EachContextTrustsWhatTheBundleHoldsWhenItIsMade)
{
    const fs::path bundle = File("changing.pem");
    const std::string trusted = ReadTextFile(File("trusted-ca.pem"));
    const std::string untrusted = ReadTextFile(File("untrusted-ca.pem"));
    // Room for the larger file plus 8 bytes; padding each text with newlines up to this size makes
    // the two files equally long without changing their certificates.
    const std::size_t size = std::max(trusted.size(), untrusted.size()) + 8;
    const auto write = [&](const std::string& text) {
        // The text must not be longer than size, as the subtraction is unsigned; the loop below
        // checks this before it calls write.
        std::ofstream(bundle, std::ios::binary | std::ios::trunc)
            << text << std::string(size - text.size(), '\n');
    };
    write(trusted);
    const auto writtenAt = fs::last_write_time(bundle);
    const std::vector<TrustAnchorSource> sources{{bundle, "changing bundle"}};
    using Names = std::set<std::string>;
    // Rows one and two repeat the same content, three and four swap the certificate under an
    // unchanged size and time, and the last holds both and is longer than size.
    const std::vector<std::pair<std::string, Names>> rows{
        {trusted, {"trusted test CA"}},
        {trusted, {"trusted test CA"}},
        {untrusted, {"untrusted test CA"}},
        {trusted, {"trusted test CA"}},
        {trusted + untrusted, {"trusted test CA", "untrusted test CA"}}};
    for (const auto& [content, expected] : rows)
    {
        if (content.size() <= size)
        {
            write(content);
            // Writing moves the modification time, so it is put back each time; size and time then
            // give no hint that the content changed.
            fs::last_write_time(bundle, writtenAt);
            ASSERT_EQ(fs::file_size(bundle), size);
        }
        else
        {
            std::ofstream(bundle, std::ios::binary | std::ios::trunc) << content;
        }
        EXPECT_EQ(StoreSubjects(CreateDefaultClientContext(sources)->sslContext()), expected)
            << content.size();
    }

    fs::remove(bundle);
    {
        LogCapture capture;
        // Certificates read from the file earlier must not be used once it is gone.
        EXPECT_EQ(StoreSize(CreateDefaultClientContext(sources)->sslContext()), 0);
        EXPECT_TRUE(capture.Contains(LogLevel::Error,
                                     "Failed to read the changing bundle with an error: "));
    }

    std::ofstream(bundle) << "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n"
                          << trusted;
    for (int round = 0; round < 2; ++round)
    {
        // A fresh capture in each round, so the second round cannot pass on the first one's
        // record.
        LogCapture capture;
        EXPECT_EQ(StoreSubjects(CreateDefaultClientContext(sources)->sslContext()),
                  Names{"trusted test CA"});
        EXPECT_TRUE(
            capture.Contains(LogLevel::Info, "Reading 2 certificates from the changing bundle"))
            << round;
    }
}

TEST_F(TlsTest, InitializeSslInstallsTheSystemContextOnce)
{
    // Holding this pointer keeps the first context alive, so the comparison of addresses below
    // cannot match a new context that reused its memory.
    Poco::Net::Context::Ptr installed;
    {
        LogCapture capture;
        // Must be the first call in this process, because a later one logs nothing.
        InitializeSsl();
        EXPECT_TRUE(capture.Contains(LogLevel::Info, "Initializing SSL"));
        // The system bundle's location differs between distributions, so its log line is expected
        // only where this file exists.
        if (fs::exists("/etc/ssl/certs/ca-certificates.crt"))
        {
            EXPECT_TRUE(capture.Contains(LogLevel::Info, "certificates from the system CA bundle"));
        }
        installed = Poco::Net::SSLManager::instance().defaultClientContext();
    }
    {
        LogCapture capture;
        InitializeSsl();
        EXPECT_FALSE(capture.Contains(LogLevel::Info, "Initializing SSL"));
        EXPECT_EQ(Poco::Net::SSLManager::instance().defaultClientContext().get(), installed.get());
    }

    // The throw-away CA is not a system anchor: an HTTPS request to its server fails, with no
    // fallback.
    TestTlsServer server(File("trusted-server.pem"), File("trusted-server.key"));
    ASSERT_NE(server.GetPort(), 0);
    // Built without a context, so it takes the default client context that SSLManager holds.
    Poco::Net::HTTPSClientSession session("127.0.0.1", server.GetPort());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
    EXPECT_THROW(session.sendRequest(request), Poco::Net::SSLException);
}

} // namespace
