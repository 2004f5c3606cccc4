#include "Zelto/Client/DaemonRest.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/ExecuteGuarded.h"
#include "Common/Log/Logger.h"
#include "DevSupport/DebugPointManager.h"
#include "Zelto/Client/Daemon.h"
#include "Zelto/Client/DaemonDocuments.h"
#include "Zelto/Client/LinkParamsParser.h"

#include <chrono>
#include <map>
#include <ostream>
#include <thread>

namespace DaemonRestLocal {

bool HasParameter(const HttpParameters& parameters, const std::string& name)
{
    for (const auto& [key, value] : parameters)
    {
        if (key == name)
        {
            return true;
        }
    }
    return false;
}

// The parameters as a map; of a repeated name the first value wins.
std::map<std::string, std::string> FirstValues(const HttpParameters& parameters)
{
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : parameters)
    {
        values.emplace(name, value);
    }
    return values;
}

void WriteDocument(const Poco::JSON::Object::Ptr& document, std::ostream& reply)
{
    WriteJsonDocument(*document, reply);
}

} // namespace DaemonRestLocal

using namespace DaemonRestLocal;

DaemonRest::DaemonRest(Daemon* daemon)
    : putTable{
          {"link", &DaemonRest::LinkToFileSystem},
          {"unlink", &DaemonRest::UnlinkFromFileSystem},
          {"mount", &DaemonRest::Mount},
          {"unmount", &DaemonRest::Unmount},
          {"setLogLevel", &DaemonRest::SetLogLevel},
          {"logConfig", &DaemonRest::SetLogConfig},
          {"sync", &DaemonRest::Sync},
          {"sync/suspend", &DaemonRest::SuspendSync},
          {"sync/resume", &DaemonRest::ResumeSync},
          {"reconfigure", &DaemonRest::Reconfigure},
          {"exit", &DaemonRest::Exit},
      }
    , daemon(daemon)
{}

void DaemonRest::SetExiting()
{
    exiting = true;
}

void DaemonRest::AwaitRequestInProgress()
{
    std::lock_guard lock(handlerMutex);
}

void DaemonRest::EnsureNoPendingLinkUnlink()
{
    if (pendingOperation.valid() &&
        pendingOperation.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    {
        THROW_EXCEPTION(InvalidArgumentException("There's a pending link/unlink command!"));
    }
}

void DaemonRest::EnsureIsNotExiting() const
{
    if (exiting)
    {
        THROW_EXCEPTION(InvalidStateException("The file system has been stoped!"));
    }
}

void DaemonRest::HttpGet(const std::string& path, const HttpHeaders& headers,
                         const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    if (path == "status")
    {
        GetStatus(*reply);
        return;
    }
    if (path == "info")
    {
        GetInfo(*reply);
        return;
    }
    EnsureNoPendingLinkUnlink();
    EnsureIsNotExiting();
    if (path == "logConfig")
    {
        GetLogConfig(parameters, *reply);
    }
    else if (path == "fsSize")
    {
        GetFsSize(*reply);
    }
    else if (path == "discovery/filespace")
    {
        DiscoverFilespace(parameters, *reply);
    }
    else
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
    }
}

void DaemonRest::HttpPut(const std::string& path, const HttpHeaders& headers,
                         const HttpParameters& parameters, std::istream* body, std::ostream* reply)
{
    EnsureNoPendingLinkUnlink();
    EnsureIsNotExiting();
    const auto found = putTable.find(path);
    if (found == putTable.end())
    {
        DefaultHttpHandler(path, headers, parameters, body, reply);
        return;
    }
    (this->*found->second)(parameters, *reply);
}

void DaemonRest::FinishLinkUnlink(std::shared_future<void> operation, bool async)
{
    if (async)
    {
        // The guard saw the previous one finished, so dropping it never waits.
        pendingOperation = std::move(operation);
        return;
    }
    ExecuteGuardedAndRethrow([&operation] { operation.get(); }, true);
}

void DaemonRest::LinkToFileSystem(const HttpParameters& parameters, std::ostream&)
{
    bool async = false;
    bool passwordGiven = false;
    for (const auto& [name, value] : parameters)
    {
        if (name == "async")
        {
            async = true;
        }
        else if (name == "password")
        {
            daemon->SetLinkPassword(value);
            passwordGiven = true;
        }
    }
    const LinkToFileSystemParams params = ParseFileSystemParams(parameters);
    CheckRequiredLinkParams(params, passwordGiven, parameters);
    FinishLinkUnlink(daemon->LinkToFS(params), async);
}

void DaemonRest::UnlinkFromFileSystem(const HttpParameters& parameters, std::ostream&)
{
    FinishLinkUnlink(daemon->UnlinkFromFS(), HasParameter(parameters, "async"));
}

void DaemonRest::Mount(const HttpParameters& parameters, std::ostream&)
{
    daemon->MountFS(ParseMountParams(parameters));
}

void DaemonRest::Unmount(const HttpParameters&, std::ostream&)
{
    daemon->UnmountFS();
}

void DaemonRest::SetLogLevel(const HttpParameters& parameters, std::ostream& reply)
{
    if (parameters.empty() || parameters[0].first != "logLevel")
    {
        THROW_EXCEPTION(InvalidArgumentException("logLevel should be provided"));
    }
    std::string loggerName;
    if (parameters.size() >= 2)
    {
        if (parameters[1].first != "logger")
        {
            THROW_EXCEPTION(InvalidArgumentException("logger should be provided"));
        }
        loggerName = parameters[1].second;
    }
    const bool preExisting = daemon->SetLogLevel(parameters[0].second, loggerName, true);
    Poco::JSON::Object::Ptr document = new Poco::JSON::Object;
    document->set("preExisting", preExisting);
    WriteDocument(document, reply);
}

void DaemonRest::SetLogConfig(const HttpParameters& parameters, std::ostream&)
{
    if (parameters.empty() || parameters[0].first != "format")
    {
        THROW_EXCEPTION(InvalidArgumentException());
    }
    daemon->SetLogFormat(parameters[0].second);
}

void DaemonRest::Sync(const HttpParameters&, std::ostream&)
{
    daemon->SyncFS();
}

void DaemonRest::SuspendSync(const HttpParameters&, std::ostream&)
{
    daemon->SuspendFSSync();
}

void DaemonRest::ResumeSync(const HttpParameters&, std::ostream&)
{
    daemon->ResumeFSSync();
}

void DaemonRest::Reconfigure(const HttpParameters& parameters, std::ostream&)
{
    daemon->ReconfigureObjectStore(FirstValues(parameters));
}

void DaemonRest::Exit(const HttpParameters&, std::ostream&)
{
    if (daemon->IsRunningAsService())
    {
        THROW_EXCEPTION(ServiceException("Exit failed. Zelto is currently running as a service. "
                                         "Please use zelto service --stop to exit Zelto."));
    }
    daemon->RequestTermination();
}

void DaemonRest::GetStatus(std::ostream& reply)
{
    WriteDocument(MakeStatusDocument(daemon->GetStatus()), reply);
}

void DaemonRest::GetInfo(std::ostream& reply)
{
    // A fault-injection point: lets the port finder's tests meet a client that answers late.
    if (IsDebugConditionSet("PortFinder.DelayGetInfo"))
    {
        std::this_thread::sleep_for(std::chrono::seconds(5));
    }
    WriteDocument(MakeInfoDocument(daemon->GetSystemInfo()), reply);
}

void DaemonRest::GetLogConfig(const HttpParameters& parameters, std::ostream& reply)
{
    Poco::JSON::Object::Ptr document = new Poco::JSON::Object;
    if (parameters.empty())
    {
        for (const auto& [name, level] : GetLoggerLevels())
        {
            document->set(name, LevelName(level));
        }
        WriteDocument(document, reply);
        return;
    }
    if (parameters[0].first != "logger")
    {
        THROW_EXCEPTION(InvalidArgumentException());
    }
    const std::string& wanted = parameters[0].second;
    for (const auto& [name, level] : GetLoggerLevels())
    {
        if (name == wanted)
        {
            document->set(name, LevelName(level));
            WriteDocument(document, reply);
            return;
        }
    }
    THROW_EXCEPTION(InvalidArgumentException("Unknown logger name"));
}

void DaemonRest::GetFsSize(std::ostream& reply)
{
    const FsSize size = daemon->GetFsSize();
    const FsLimits limits = daemon->GetFsLimits();
    WriteDocument(MakeSizeDocument(size, limits), reply);
}

void DaemonRest::DiscoverFilespace(const HttpParameters& parameters, std::ostream& reply)
{
    if (!HasParameter(parameters, "fileSystemName"))
    {
        WriteDocument(new Poco::JSON::Object, reply);
        return;
    }
    WriteDocument(MakeRegistrationDocument(daemon->DiscoverFilespace(FirstValues(parameters))),
                  reply);
}
