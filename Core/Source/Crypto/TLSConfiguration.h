#pragma once

// The TLS settings of the actor transport to the hub. A TLSContextFactory, built once from a
// TLSContextConfig, makes one TLSContext per outgoing connection (for a host name) and one for a
// listener. Every context speaks TLS 1.2 and nothing else, without compression, with the cipher
// list "DEFAULT:!RC4:!RC2:!3DES:!DES:!IDEA"; it trusts only the CA certificates of its
// VerifyConfig, and its CertificateVerifier (logger "SSLVerify") decides on the peer's chain.
// Keys are unencrypted PEM: a context never asks for a passphrase, so an encrypted key fails to
// load instead of prompting on a terminal.

#include "Crypto/CertificateVerifier.h"

// Asio's context is declared below, not defined, so that the units that hold or hand on a
// TLSContext need not parse it; its methods and options come with context_base. A unit that
// configures one through Context() includes <boost/asio/ssl/context.hpp>; TLSConfiguration.cpp
// checks that the declaration is Asio's own.
#include <boost/asio/ssl/context_base.hpp>
#include <openssl/ssl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace boost::asio::ssl {
class context;
} // namespace boost::asio::ssl

// A hook run on every new connection of a context, before its handshake.
class SecureSessionHandler
{
public:
    virtual ~SecureSessionHandler() = default;
    virtual void Handle(SSL* session) = 0;
};

// Puts the server name into the handshake (server name indication, host-name type).
class SNISetter : public SecureSessionHandler
{
public:
    explicit SNISetter(std::string serverName);

    // Nothing for a null session. Throws SystemException with the library's error text (after
    // logging "Failed to configure the SSL SNI Hostname: <text>" at error level on the default
    // logger) when the name cannot be set.
    void Handle(SSL* session) override;

private:
    std::string m_serverName;
};

// The server side's hooks: which requested server names it answers.
struct ServerCallbacks
{
    // The name the client asked for (empty when it sent none) to true to go on; false stops the
    // handshake with the fatal alert "unrecognized name" (112). An exception counts as false.
    std::function<bool(const std::string& serverName)> serverNameCheck;
};

class TLSContext
{
public:
    // Creates the library's context for the method (TLS 1.2 exactly, compression off), installs
    // the server-name check of the callbacks when they have one and sets the cipher list when it
    // is not empty. Throws boost::system::system_error "context: ..." when the library cannot
    // create it and CryptoException "SSL_CTX_set_cipher_list failed: ..." for a list it refuses.
    TLSContext(boost::asio::ssl::context_base::method method,
               std::vector<std::shared_ptr<SecureSessionHandler>> sessionHandlers,
               std::shared_ptr<ServerCallbacks> serverCallbacks, const std::string& cipherList);

    ~TLSContext();

    TLSContext(const TLSContext&) = delete;
    TLSContext& operator=(const TLSContext&) = delete;

    // Runs every session handler on the new connection, in order; called before its handshake.
    // Throws what a handler throws.
    void HandleSession(SSL* session) const;

    boost::asio::ssl::context& Context() { return *m_context; }
    SSL_CTX* NativeHandle();

private:
    std::unique_ptr<boost::asio::ssl::context> m_context;
    std::vector<std::shared_ptr<SecureSessionHandler>> m_sessionHandlers;
    std::shared_ptr<ServerCallbacks> m_serverCallbacks;
};

struct TLSContextConfig
{
    // Used for outgoing connections.
    VerifyConfig clientVerification;
    // Used for incoming connections when verifyClients is set.
    VerifyConfig serverVerification;
    // Whether a server context asks for client certificates and checks them.
    bool verifyClients = false;
    // Unencrypted PEM.
    std::string privateKey;
    // PEM; for a server context the certificate followed by its chain.
    std::string certificate;
    // Installed into every client context.
    std::vector<std::shared_ptr<SecureSessionHandler>> sessionHandlers;
};

class SecureContextFactory
{
public:
    virtual ~SecureContextFactory() = default;
    virtual std::shared_ptr<TLSContext> CreateClientCtx(const std::string& hostName) const = 0;
    virtual std::shared_ptr<TLSContext>
    CreateServerCtx(const std::shared_ptr<ServerCallbacks>& callbacks) const = 0;
};

// Read-only after construction; used from any thread.
class TLSContextFactory : public SecureContextFactory
{
public:
    explicit TLSContextFactory(TLSContextConfig config);

    // A client context for a server of that host name: the peer must present a certificate,
    // which the client verification's CA certificates and a verifier for the host decide on;
    // with both a certificate and a key configured, they are the client's own. Throws the
    // library's system error naming the step that failed ("add_certificate_authority",
    // "use_certificate", "use_private_key", ...).
    std::shared_ptr<TLSContext> CreateClientCtx(const std::string& hostName) const override;

    // A server context answering the names the callbacks' check accepts, presenting the
    // configured certificate chain and key; empty without both. With verify clients set, the
    // client must present a certificate that the server verification decides on (target
    // "<incoming connection>"). Throws as CreateClientCtx.
    std::shared_ptr<TLSContext>
    CreateServerCtx(const std::shared_ptr<ServerCallbacks>& callbacks) const override;

private:
    TLSContextConfig m_config;
};
