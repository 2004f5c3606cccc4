#include "Common/Proxy/ProxyResolver.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/BasicTypes/PlainMessage.h"
#include "Common/Proxy/ProxyObserverBase.h"
#include "Common/Proxy/Utils.h"

#include <Poco/Exception.h>
#include <Poco/Net/DNS.h>
#include <Poco/Net/HostEntry.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/dll/runtime_symbol_info.hpp>
#include <boost/filesystem/operations.hpp>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace ProxyResolverLocal {

constexpr const char* Direct = "DIRECT";
constexpr const char* ProxyKeyword = "PROXY ";
constexpr const char* HelperName = "ProxyResolver";
constexpr const char* Everything = "*";
constexpr std::size_t ReadChunk = 8192;

using Clock = std::chrono::steady_clock;

std::string NormaliseUrl(const std::string& url)
{
    return url.find("://") != std::string::npos ? url : "https://" + url;
}

bool IsDefaultEndpoint(const boost::asio::ip::tcp::endpoint& endpoint)
{
    return endpoint.address().is_v4() && endpoint.address().to_v4().to_uint() == 0 &&
           endpoint.port() == 0;
}

// Cuts a PAC result into its usable entries: "DIRECT", or the proxy text after "PROXY ".
std::vector<std::string> SplitResolverOutput(std::string output)
{
    output.erase(std::remove(output.begin(), output.end(), '\n'), output.end());
    boost::trim(output);
    std::vector<std::string> tokens;
    if (output.empty())
    {
        return tokens;
    }
    std::vector<std::string> parts;
    boost::split(parts, output, boost::is_any_of(";"), boost::token_compress_on);
    for (std::string& part : parts)
    {
        boost::trim(part);
        if (part == Direct)
        {
            tokens.emplace_back(Direct);
        }
        else if (part.starts_with(ProxyKeyword))
        {
            tokens.push_back(part.substr(std::strlen(ProxyKeyword)));
        }
    }
    return tokens;
}

// Reads the pipe to its end or to the deadline, whichever comes first. Throws SystemException
// when reading fails; `text` then holds what was read so far.
void ReadUntil(const Poco::Pipe& pipe, Clock::time_point deadline, std::string& text,
               bool& timedOut)
{
    char buffer[ReadChunk];
    while (true)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
        {
            timedOut = true;
            return;
        }
        pollfd entry{pipe.readHandle(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
        {
            continue;
        }
        if (ready < 0)
        {
            THROW_EXCEPTION(SystemException(std::string("poll failed: ") + std::strerror(errno)));
        }
        if (ready == 0)
        {
            timedOut = true;
            return;
        }
        const ssize_t count = ::read(pipe.readHandle(), buffer, sizeof(buffer));
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            THROW_EXCEPTION(SystemException(std::string("read failed: ") + std::strerror(errno)));
        }
        if (count == 0)
        {
            return;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
}

// The exit code, or nothing when the helper is still running at the deadline.
std::optional<int> WaitForExit(const Poco::ProcessHandle& handle, Clock::time_point deadline)
{
    auto pause = std::chrono::milliseconds(1);
    while (true)
    {
        const int code = handle.tryWait();
        if (code != -1)
        {
            return code;
        }
        if (Clock::now() >= deadline)
        {
            return std::nullopt;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

} // namespace ProxyResolverLocal

std::string MaskProxyUserInformation(const std::string& text)
{
    const std::size_t schemeEnd = text.find("://");
    const std::size_t authorityBegin = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
    const std::size_t authorityEnd = text.find_first_of("/?#", authorityBegin);
    const std::string authority = text.substr(authorityBegin, authorityEnd == std::string::npos
                                                                  ? std::string::npos
                                                                  : authorityEnd - authorityBegin);
    const std::size_t at = authority.rfind('@');
    if (at == std::string::npos)
    {
        return text;
    }
    return text.substr(0, authorityBegin) + "***" + text.substr(authorityBegin + at);
}

ProxyResolver::ProxyResolver(const std::string& name, const std::string& overrideText,
                             const std::string& resolverLocation,
                             std::chrono::milliseconds helperTimeLimit)
    : name(name)
    , logger("ProxyResolver")
    , helperTimeLimit(helperTimeLimit)
{
    LogLine(LogLevel::Debug, ProxyResolverLocal::Everything, "Starting...");
    ParseOverride(overrideText);
    if (!resolverLocation.empty())
    {
        this->resolverLocation = resolverLocation;
    }
}

ProxyResolver::~ProxyResolver()
{
    LogLine(LogLevel::Debug, ProxyResolverLocal::Everything, "Stopping...");
    // Each future's destructor waits for its run, which the time limit bounds.
    pending.clear();
    LogLine(LogLevel::Debug, ProxyResolverLocal::Everything, "Stopped");
}

void ProxyResolver::ParseOverride(const std::string& overrideText)
{
    const char* const tag = ProxyResolverLocal::Everything;
    if (overrideText.empty())
    {
        return;
    }
    if (overrideText == ProxyResolverLocal::Direct)
    {
        overrideConfig = TcpProxyConfig();
        LogLine(LogLevel::Debug, tag, "Parsed override: ", overrideConfig->ToString());
        return;
    }
    try
    {
        TcpProxyConfig config(overrideText, "");
        if (config.host.empty())
        {
            LogLine(LogLevel::Warning, tag, "Empty proxy host");
            return;
        }
        overrideConfig = std::move(config);
        LogLine(LogLevel::Info, tag, "Parsed override: ", overrideConfig->ToString());
    }
    catch (const std::exception& error)
    {
        // The text may carry a proxy password.
        LogLine(LogLevel::Warning, tag, "Could not parse override ",
                MaskProxyUserInformation(overrideText), PlainMessage(error));
    }
}

bool ProxyResolver::HasOverride() const
{
    return overrideConfig.has_value();
}

std::string ProxyResolver::GetName() const
{
    return name;
}

void ProxyResolver::StoreOverride(const std::string& url)
{
    cache[url] = ProxyList{{*overrideConfig}, 0};
}

boost::filesystem::path ProxyResolver::GetResolvedProxyResolverPath() const
{
    boost::filesystem::path location;
    if (resolverLocation)
    {
        location = *resolverLocation;
    }
    else
    {
        // The folder of the binary that holds this code: the Python module's shared object or
        // the program, whichever loaded it.
        location = ExecuteSafe([] {
            boost::filesystem::path found(boost::dll::this_line_location().string());
            // The loader names the main program as it was started ("./program"), relative to a
            // working directory that may have changed since; the kernel knows its real path.
            if (found.is_relative())
            {
                const boost::filesystem::path program(boost::dll::program_location().string());
                found = found.filename() == program.filename() ? program
                                                                : boost::filesystem::path();
            }
            return found;
        });
    }
    if (location.empty())
    {
        return {};
    }
    return location.parent_path() / ProxyResolverLocal::HelperName;
}

ProxyResolver::LaunchedProcess ProxyResolver::LaunchProcess(const std::string& url) const
{
    const boost::filesystem::path path = GetResolvedProxyResolverPath();
    LogLine(LogLevel::Debug, url, "ProxyResolver location: ", path.string());
    // A relative path would start whatever the working directory holds under that name.
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    if (!path.is_absolute() || status.type() == boost::filesystem::status_error ||
        status.type() == boost::filesystem::file_not_found)
    {
        THROW_EXCEPTION(InvalidStateException("Failed to detect ProxyResolver location."));
    }
    LogLine(LogLevel::Debug, url, "Trying to resolve proxy");
    Poco::Pipe output;
    Poco::Pipe errors;
    Poco::ProcessHandle handle =
        Poco::Process::launch(path.string(), {url}, nullptr, &output, &errors);
    return LaunchedProcess{std::move(handle), std::move(output), std::move(errors)};
}

ProxyResolver::ReadyResolver ProxyResolver::WaitForHelper(const std::string& url,
                                                          LaunchedProcess& process) const
{
    const auto deadline = ProxyResolverLocal::Clock::now() + helperTimeLimit;
    ReadyResolver ready;
    bool timedOut = false;
    for (auto [pipe, text] : {std::pair{&process.output, &ready.output},
                              std::pair{&process.errors, &ready.errors}})
    {
        if (timedOut)
        {
            break;
        }
        try
        {
            ProxyResolverLocal::ReadUntil(*pipe, deadline, *text, timedOut);
        }
        catch (const std::exception& error)
        {
            LogLine(LogLevel::Error, url, "Cannot read process output: ", PlainMessage(error));
        }
    }
    std::optional<int> exitCode;
    if (!timedOut)
    {
        exitCode = ProxyResolverLocal::WaitForExit(process.handle, deadline);
    }
    if (!exitCode)
    {
        LogLine(LogLevel::Warning, url, "Proxy resolver did not finish within ",
                helperTimeLimit.count(), " ms; stopping it");
        try
        {
            Poco::Process::kill(process.handle);
        }
        catch (const Poco::Exception&)
        {
            // It ended meanwhile; the wait below collects it all the same.
        }
        process.handle.wait();
        exitCode = 1;
    }
    ready.exitCode = *exitCode;
    return ready;
}

void ProxyResolver::Resolve(const std::string& rawUrl)
{
    const std::string url = ProxyResolverLocal::NormaliseUrl(rawUrl);
    if (overrideConfig)
    {
        StoreOverride(url);
        return;
    }
    try
    {
        LaunchedProcess process = LaunchProcess(url);
        ProcessResolverResult(url, WaitForHelper(url, process));
    }
    catch (const std::exception& error)
    {
        LogLine(LogLevel::Warning, url, PlainMessage(error));
    }
}

void ProxyResolver::ResolveAsync(const std::string& url,
                                 const std::shared_ptr<ProxyObserverBase>& observer)
{
    DoResolveAsync(boost::asio::ip::tcp::endpoint(), url, observer);
}

void ProxyResolver::ResolveAsync(const boost::asio::ip::tcp::endpoint& endpoint,
                                 const std::shared_ptr<ProxyObserverBase>& observer)
{
    DoResolveAsync(endpoint, "", observer);
}

void ProxyResolver::DoResolveAsync(const boost::asio::ip::tcp::endpoint& endpoint,
                                   const std::string& rawUrl,
                                   const std::shared_ptr<ProxyObserverBase>& observer)
{
    const std::string url = ProxyResolverLocal::NormaliseUrl(
        ProxyResolverLocal::IsDefaultEndpoint(endpoint) ? rawUrl : EndpointToString(endpoint));
    if (overrideConfig)
    {
        StoreOverride(url);
        if (observer)
        {
            observer->OnProxyResolved(endpoint);
        }
        return;
    }
    try
    {
        if (pending.contains(url) && !PollPendingResolution(url))
        {
            // The run under way stays the only one for this URL.
            return;
        }
        auto process = std::make_shared<LaunchedProcess>(LaunchProcess(url));
        auto waitEnded = std::make_shared<std::atomic<bool>>(false);
        auto answer =
            std::async(std::launch::async, [this, url, process, observer, endpoint, waitEnded] {
                // The observer hears of a failed wait too: an owner holding its first attempt
                // back for this run must not wait beyond it.
                std::exception_ptr failure;
                ReadyResolver ready;
                try
                {
                    ready = WaitForHelper(url, *process);
                }
                catch (...)
                {
                    failure = std::current_exception();
                }
                waitEnded->store(true, std::memory_order_release);
                if (observer)
                {
                    observer->OnProxyResolved(endpoint);
                }
                if (failure)
                {
                    std::rethrow_exception(failure);
                }
                return ready;
            });
        pending[url] = PendingRun{std::move(answer), std::move(waitEnded)};
    }
    catch (const std::exception& error)
    {
        LogLine(LogLevel::Warning, url, PlainMessage(error));
    }
}

bool ProxyResolver::PollPendingResolution(const std::string& url)
{
    const auto found = pending.find(url);
    if (found == pending.end())
    {
        return false;
    }
    if (found->second.answer.wait_until(std::chrono::steady_clock::now()) !=
        std::future_status::ready)
    {
        return false;
    }
    std::future<ReadyResolver> finished = std::move(found->second.answer);
    // Erased before the value is taken: an error the run published reaches one caller only.
    pending.erase(found);
    ProcessResolverResult(url, finished.get());
    return true;
}

void ProxyResolver::ProcessResolverResult(const std::string& url, const ReadyResolver& result)
{
    if (result.exitCode != 0 || !result.errors.empty())
    {
        LogLine(LogLevel::Warning, url, "Proxy resolver finished with error(s): ", result.exitCode,
                " -> ", result.errors);
        if (result.exitCode != 0)
        {
            return;
        }
    }
    std::optional<ProxyList> list = ParseResolverOutput(url, result.output);
    if (!list)
    {
        return;
    }
    LogLine(LogLevel::Info, url, "Proxy config resolved");
    for (const TcpProxyConfig& config : list->configs)
    {
        LogLine(LogLevel::Info, url, "    ", config.ToString());
    }
    cache[url] = std::move(*list);
}

std::optional<ProxyResolver::ProxyList>
ProxyResolver::ParseResolverOutput(const std::string& url, const std::string& output) const
{
    ProxyList list;
    for (const std::string& token : ProxyResolverLocal::SplitResolverOutput(output))
    {
        if (token == ProxyResolverLocal::Direct)
        {
            list.configs.emplace_back();
            continue;
        }
        ExecuteGuarded(
            [&] {
                for (TcpProxyConfig& config : CreateTcpProxyConfigs(url, token))
                {
                    LogLine(LogLevel::Debug, url, "Cached config: ", config.ToString());
                    list.configs.push_back(std::move(config));
                }
            },
            [&](const std::string& report) {
                LogLine(LogLevel::Warning, url, "Skipping proxy configuration: ",
                        MaskProxyUserInformation(token), ". Reason: ", report);
            },
            ExceptionDetails::Brief);
    }
    if (list.configs.empty())
    {
        LogLine(LogLevel::Warning, url, "No proxy configs resolved from PAC output");
        return std::nullopt;
    }
    return list;
}

std::vector<TcpProxyConfig> ProxyResolver::CreateTcpProxyConfigs(const std::string& url,
                                                                 const std::string& token) const
{
    const std::string text = token.find("://") == std::string::npos ? "http://" + token : token;
    Poco::URI uri;
    try
    {
        uri = Poco::URI(text);
    }
    catch (const Poco::Exception&)
    {
        LogLine(LogLevel::Debug, url, "Invalid proxy URI");
        return {};
    }
    const std::string host = uri.getHost();
    if (host.empty())
    {
        LogLine(LogLevel::Debug, url, "Empty proxy host");
        return {};
    }
    if (Poco::icompare(uri.getScheme(), "http") != 0)
    {
        LogLine(LogLevel::Debug, url, "Unsupported tcp proxy scheme: ", uri.getScheme());
        return {};
    }
    boost::system::error_code notAnAddress;
    boost::asio::ip::make_address(host, notAnAddress);
    if (!notAnAddress)
    {
        LogLine(LogLevel::Debug, url, "Proxy host is already an IP: ", host);
        return {TcpProxyConfig(text, "")};
    }
    LogLine(LogLevel::Debug, url, "Resolving name: ", host);
    Poco::Net::HostEntry entry;
    try
    {
        entry = Poco::Net::DNS::resolve(host);
    }
    catch (const std::exception& error)
    {
        LogLine(LogLevel::Warning, url, "Failed to resolve FQDN '", host, "': ",
                PlainMessage(error));
        return {};
    }
    std::vector<TcpProxyConfig> configs;
    for (const Poco::Net::IPAddress& address : entry.addresses())
    {
        LogLine(LogLevel::Debug, url, "Name '", host, "' resolved to ", address.toString());
        uri.setHost(address.toString());
        try
        {
            configs.emplace_back(uri.toString(), host);
        }
        catch (const std::exception& error)
        {
            LogLine(LogLevel::Warning, url, "Failed to create TCP proxy config from ",
                    MaskProxyUserInformation(uri.toString()), ": ", PlainMessage(error));
        }
    }
    if (configs.empty())
    {
        LogLine(LogLevel::Warning, url, "DNS resolution returned no addresses for: ", host);
    }
    return configs;
}

TcpProxyConfig ProxyResolver::GetNextProxy(const std::string& rawUrl)
{
    const std::string url = ProxyResolverLocal::NormaliseUrl(rawUrl);
    PollPendingResolution(url);
    const auto found = cache.find(url);
    if (found == cache.end())
    {
        return TcpProxyConfig();
    }
    ProxyList& list = found->second;
    if (static_cast<std::size_t>(list.next) >= list.configs.size())
    {
        list.next = 0;
    }
    return list.configs[static_cast<std::size_t>(list.next++)];
}

bool ProxyResolver::HasMoreProxies(const std::string& rawUrl)
{
    const std::string url = ProxyResolverLocal::NormaliseUrl(rawUrl);
    PollPendingResolution(url);
    const auto found = cache.find(url);
    return found != cache.end() &&
           static_cast<std::size_t>(found->second.next) < found->second.configs.size();
}

bool ProxyResolver::AwaitsFirstAnswer(const std::string& rawUrl)
{
    if (overrideConfig)
    {
        return false;
    }
    const std::string url = ProxyResolverLocal::NormaliseUrl(rawUrl);
    try
    {
        PollPendingResolution(url);
        const auto found = pending.find(url);
        if (found != pending.end() && found->second.waitEnded->load(std::memory_order_acquire))
        {
            // The run has told its observer, or is about to, and publishes its answer next: an
            // owner asking on that notice must see the answer, or it would drop the notice and
            // hold its first attempt back for good. Only the run's last steps are waited for.
            found->second.answer.wait();
            PollPendingResolution(url);
        }
    }
    catch (const std::exception& error)
    {
        LogLine(LogLevel::Warning, url, PlainMessage(error));
    }
    return pending.contains(url) && !cache.contains(url);
}

std::unique_ptr<ProxyResolverBase> MakeProxyResolver(const std::string& name,
                                                     const std::string& overrideText)
{
    return std::make_unique<ProxyResolver>(name, overrideText, "");
}
