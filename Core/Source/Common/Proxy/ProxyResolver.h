#pragma once

#include "Common/FileSystem/BoostPathDeclaration.h"
#include "Common/Log/Logger.h"
#include "Common/Proxy/ProxyResolverBase.h"
#include "Common/Proxy/TcpProxyConfig.h"
#include "Common/Utils/TcpEndpointDeclaration.h"

#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Finds the proxies the machine prescribes for a destination by running the helper program
// "ProxyResolver" (found beside the binary that holds this code, or beside a configured
// location) with the destination URL as its only argument. The helper prints a PAC result
// ("DIRECT" and "PROXY host[:port]" entries separated by semicolons); each entry becomes a
// TcpProxyConfig, a proxy host name one configuration per address it resolves to. The list is
// kept per URL and handed out in turn. A fixed override given at construction answers every
// resolution instead and the helper is never started.
//
// URLs are normalised before use: a text without "://" gets "https://" in front. Failures are
// logged (logger "ProxyResolver", lines "<name> | <url or *> | <message>") and keep the list a
// URL had. A helper run is bounded by a time limit, after which the helper is killed and the run
// counts as exit code 1. Not thread-safe: the owner serialises calls; asynchronous runs wait for
// the helper on threads of their own, which the destructor waits for.
class ProxyResolver : public ProxyResolverBase
{
public:
    static constexpr std::chrono::milliseconds DefaultHelperTimeLimit{30000};

    // `overrideText`: empty for none, "DIRECT" for direct connections, else a proxy URI naming
    // an IP address ("[http://][user[:password]@]address[:port]"); a text TcpProxyConfig refuses
    // is logged and ignored. `resolverLocation`: a file whose folder holds the helper, empty for
    // the folder of the binary that holds this code.
    ProxyResolver(const std::string& name, const std::string& overrideText,
                  const std::string& resolverLocation,
                  std::chrono::milliseconds helperTimeLimit = DefaultHelperTimeLimit);
    ~ProxyResolver() override;

    ProxyResolver(const ProxyResolver&) = delete;
    ProxyResolver& operator=(const ProxyResolver&) = delete;

    void Resolve(const std::string& url) override;
    void ResolveAsync(const std::string& url,
                      const std::shared_ptr<ProxyObserverBase>& observer) override;
    void ResolveAsync(const TcpEndpoint& endpoint,
                      const std::shared_ptr<ProxyObserverBase>& observer) override;
    // Both take in a finished asynchronous run of the URL first; an error that run published is
    // rethrown here, once.
    TcpProxyConfig GetNextProxy(const std::string& url) override;
    bool HasMoreProxies(const std::string& url) override;
    bool HasOverride() const override;
    std::string GetName() const override;
    bool AwaitsFirstAnswer(const std::string& url) override;

    // The helper's path: the folder of the resolver location (or of this binary) and
    // "ProxyResolver"; empty when neither location is known.
    boost::filesystem::path GetResolvedProxyResolverPath() const;

    struct ProxyList
    {
        std::vector<TcpProxyConfig> configs;
        std::int16_t next = 0;
    };

    struct LaunchedProcess
    {
        Poco::ProcessHandle handle;
        Poco::Pipe output;
        Poco::Pipe errors;
    };

    struct ReadyResolver
    {
        std::int32_t exitCode = 0;
        std::string output;
        std::string errors;
    };

private:
    template <typename... Parts>
    void LogLine(LogLevel level, const std::string& tag, const Parts&... parts) const
    {
        logger.Log(level, name, " | ", tag, " | ", parts...);
    }

    void ParseOverride(const std::string& overrideText);
    LaunchedProcess LaunchProcess(const std::string& url) const;
    ReadyResolver WaitForHelper(const std::string& url, LaunchedProcess& process) const;
    void DoResolveAsync(const TcpEndpoint& endpoint, const std::string& url,
                        const std::shared_ptr<ProxyObserverBase>& observer);
    bool PollPendingResolution(const std::string& url);
    void ProcessResolverResult(const std::string& url, const ReadyResolver& result);
    std::optional<ProxyList> ParseResolverOutput(const std::string& url,
                                                 const std::string& output) const;
    std::vector<TcpProxyConfig> CreateTcpProxyConfigs(const std::string& url,
                                                      const std::string& token) const;
    void StoreOverride(const std::string& url);

    const std::string name;
    const Logger logger;
    std::optional<TcpProxyConfig> overrideConfig;
    std::optional<std::string> resolverLocation;
    const std::chrono::milliseconds helperTimeLimit;
    std::unordered_map<std::string, ProxyList> cache;
    // A run under way: its answer, and whether its wait has ended, after which it tells its
    // observer and then publishes the answer.
    struct PendingRun
    {
        std::future<ReadyResolver> answer;
        std::shared_ptr<std::atomic<bool>> waitEnded;
    };
    std::unordered_map<std::string, PendingRun> pending;
};

// The resolver the daemon hands to the components that make resolvers: a ProxyResolver with the
// helper beside this binary.
std::unique_ptr<ProxyResolverBase> MakeProxyResolver(const std::string& name,
                                                     const std::string& overrideText);

// The override text with its user information (user and password) shown as "***", for logs.
std::string MaskProxyUserInformation(const std::string& text);
