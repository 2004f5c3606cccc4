#include "Crypto/TLSConfiguration.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Log/Logger.h"
#include "Crypto/OpenSslError.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/system_error.hpp>

#include <type_traits>

// TLSConfiguration.h declares the context (a declaration that would clash here were it not
// Asio's class) and takes its methods as context_base's, which must be the context's own.
static_assert(
    std::is_same_v<boost::asio::ssl::context::method, boost::asio::ssl::context_base::method>);

namespace {

constexpr const char* cipherList = "DEFAULT:!RC4:!RC2:!3DES:!DES:!IDEA";
constexpr const char* verifierLogger = "SSLVerify";
constexpr const char* incomingTarget = "<incoming connection>";

int OnServerName(SSL* session, int* alert, void* argument)
{
    const auto* callbacks = static_cast<const ServerCallbacks*>(argument);
    const char* requested = SSL_get_servername(session, TLSEXT_NAMETYPE_host_name);
    bool accepted = false;
    try
    {
        accepted = callbacks->serverNameCheck(requested != nullptr ? requested : "");
    }
    catch (...)
    {
        // Nothing may unwind into the library; a check that fails refuses the name.
    }
    if (accepted)
    {
        return SSL_TLSEXT_ERR_OK;
    }
    *alert = SSL_AD_UNRECOGNIZED_NAME;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// The library's default would read a passphrase from the terminal; an encrypted key fails to
// load instead.
int RefusePassphrase(char*, int, int, void*)
{
    return 0;
}

// Loads the unencrypted PEM key as the context's own. The context refuses every passphrase
// (RefusePassphrase), so an encrypted key fails; its failure says why instead of the library's
// "bad decrypt".
void UsePrivateKey(TLSContext& context, const std::string& key)
{
    try
    {
        context.Context().use_private_key(boost::asio::buffer(key), boost::asio::ssl::context::pem);
    }
    catch (const boost::system::system_error& error)
    {
        if (key.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") == std::string::npos &&
            key.find("Proc-Type: 4,ENCRYPTED") == std::string::npos)
        {
            throw;
        }
        throw boost::system::system_error(error.code(),
                                          "use_private_key: the private key is encrypted; only "
                                          "an unencrypted PEM key can be used");
    }
}

void TrustAndVerify(TLSContext& context, const std::string& target, const VerifyConfig& config)
{
    for (const auto& certificate : config.caCertificates)
    {
        context.Context().add_certificate_authority(boost::asio::buffer(certificate));
    }
    const auto verifier = std::make_shared<CertificateVerifier>(verifierLogger, target, config);
    context.Context().set_verify_callback(
        [verifier](bool preverified, boost::asio::ssl::verify_context& verification) {
            return verifier->Verify(verification.native_handle(), preverified);
        });
}

} // namespace

SNISetter::SNISetter(std::string serverName)
    : m_serverName(std::move(serverName))
{}

void SNISetter::Handle(SSL* session)
{
    if (session == nullptr)
    {
        return;
    }
    if (SSL_set_tlsext_host_name(session, m_serverName.c_str()) != 1)
    {
        const std::string text = OpenSslErrorText();
        Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Error))
        {
            log.Log(LogLevel::Error, "Failed to configure the SSL SNI Hostname: ", text);
        }
        THROW_EXCEPTION(SystemException(text));
    }
}

TLSContext::TLSContext(boost::asio::ssl::context_base::method method,
                       std::vector<std::shared_ptr<SecureSessionHandler>> sessionHandlers,
                       std::shared_ptr<ServerCallbacks> serverCallbacks,
                       const std::string& cipherList)
    : m_context(std::make_unique<boost::asio::ssl::context>(method))
    , m_sessionHandlers(std::move(sessionHandlers))
    , m_serverCallbacks(std::move(serverCallbacks))
{
    SSL_CTX* native = m_context->native_handle();
    // The TLS 1.2 methods of the library already pin both bounds; a method of another range
    // would silently widen what the hub transport accepts.
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
    m_context->set_options(boost::asio::ssl::context::no_compression);
    SSL_CTX_set_default_passwd_cb(native, &RefusePassphrase);
    if (m_serverCallbacks && m_serverCallbacks->serverNameCheck)
    {
        SSL_CTX_set_tlsext_servername_callback(native, &OnServerName);
        SSL_CTX_set_tlsext_servername_arg(native, m_serverCallbacks.get());
    }
    if (!cipherList.empty() && SSL_CTX_set_cipher_list(native, cipherList.c_str()) != 1)
    {
        THROW_OPENSSL_ERROR("SSL_CTX_set_cipher_list");
    }
}

TLSContext::~TLSContext() = default;

SSL_CTX* TLSContext::NativeHandle()
{
    return m_context->native_handle();
}

void TLSContext::HandleSession(SSL* session) const
{
    for (const auto& handler : m_sessionHandlers)
    {
        if (handler)
        {
            handler->Handle(session);
        }
    }
}

TLSContextFactory::TLSContextFactory(TLSContextConfig config)
    : m_config(std::move(config))
{}

std::shared_ptr<TLSContext> TLSContextFactory::CreateClientCtx(const std::string& hostName) const
{
    auto context = std::make_shared<TLSContext>(boost::asio::ssl::context::tlsv12_client,
                                                m_config.sessionHandlers, nullptr, cipherList);
    context->Context().set_verify_mode(boost::asio::ssl::verify_peer |
                                       boost::asio::ssl::verify_fail_if_no_peer_cert);
    TrustAndVerify(*context, hostName, m_config.clientVerification);
    if (!m_config.certificate.empty() && !m_config.privateKey.empty())
    {
        context->Context().use_certificate(boost::asio::buffer(m_config.certificate),
                                           boost::asio::ssl::context::pem);
        UsePrivateKey(*context, m_config.privateKey);
    }
    return context;
}

std::shared_ptr<TLSContext>
TLSContextFactory::CreateServerCtx(const std::shared_ptr<ServerCallbacks>& callbacks) const
{
    if (m_config.certificate.empty() || m_config.privateKey.empty())
    {
        return nullptr;
    }
    auto context = std::make_shared<TLSContext>(
        boost::asio::ssl::context::tlsv12_server,
        std::vector<std::shared_ptr<SecureSessionHandler>>{}, callbacks, cipherList);
    // The library's interoperability workarounds, and none of the protocols before TLS 1.2.
    context->Context().set_options(
        boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_sslv3 |
        boost::asio::ssl::context::no_tlsv1 | boost::asio::ssl::context::no_tlsv1_1);
    if (m_config.verifyClients)
    {
        context->Context().set_verify_mode(boost::asio::ssl::verify_peer |
                                           boost::asio::ssl::verify_fail_if_no_peer_cert);
        TrustAndVerify(*context, incomingTarget, m_config.serverVerification);
    }
    else
    {
        context->Context().set_verify_mode(boost::asio::ssl::verify_none);
    }
    context->Context().use_certificate_chain(boost::asio::buffer(m_config.certificate));
    UsePrivateKey(*context, m_config.privateKey);
    return context;
}
