#include "Common/PocoUtils/SslInitialization.h"

#include "Common/Log/Logger.h"

#include <Poco/Net/SSLManager.h>

#include <mutex>

namespace {
// Anonymous (aNULL) and unencrypted (eNULL) suites are excluded by name: "ALL" alone would
// admit the anonymous elliptic-curve suites.
constexpr const char* cipherList = "ALL:!aNULL:!eNULL:!LOW:!EXP:!MD5:@STRENGTH";
constexpr int verificationDepth = 9;
} // namespace

Poco::Net::Context::Ptr CreateDefaultClientContext(const std::vector<TrustAnchorSource>& sources)
{
    Poco::Net::Context::Params params;
    params.caLocation = "";
    params.loadDefaultCAs = false;
    params.verificationDepth = verificationDepth;
    params.cipherList = cipherList;
    // Strict differs from relaxed on a client only in also checking the host name of servers
    // on the loopback interface.
    params.verificationMode = Poco::Net::Context::VERIFY_STRICT;
    Poco::Net::Context::Ptr context =
        new Poco::Net::Context(Poco::Net::Context::TLS_CLIENT_USE, params);
    context->requireMinimumProtocol(Poco::Net::Context::PROTO_TLSV1_2);
    LoadSystemTrustAnchors(context->sslContext(), sources);
    return context;
}

void InitializeSsl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Logger& log = GetDefaultLogger();
        if (log.IsEnabled(LogLevel::Info))
        {
            log.Log(LogLevel::Info, "Initializing SSL");
        }
        Poco::Net::SSLManager::instance().initializeClient(nullptr, nullptr,
                                                           CreateDefaultClientContext());
    });
}
