// A test-only extension beside zeltorane_native: it throws a chosen native exception through the
// same translators, drives the termination handler, and echoes the native argument types the
// bound classes use, so that Python tests can pin each rule without a running daemon; it hands
// the stand-in hub's test certificates to the Python tests; and it reaches into a linked
// zeltorane_native.Daemon for what no Python program may do: the filespace's hub state, its
// file-lock audit, an authorization check with a given token, filespace-wide settings, the
// data-stores registry, the "snapshot" route (published here until the filespace client does it
// itself) and a listing straight from the "FileSystem" actor, which a process that was asked to
// end still answers; it serves files over HTTP for the tests of HTTP link files; and it lends
// the product module's key making the C++ tests' reused RSA pairs (KeyMakingHooks).
//
// The Daemon object is the product module's: this module finds its native object through
// pybind11's shared type registry and talks to the filespace client through its virtual
// interface and actor calls only, so that no state of this module's own copy of the libraries
// is mixed into the product's. The one exception is the key-making seam, set through the
// product module's own setter, whose pairs are built here.

#include "Actors/ActorSystem.h"
#include "Actors/CallActor.h"
#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/Utils/ProcessTermination.h"
#include "ConfigManager/ConfigKeyValueHelper.h"
#include "ConfigManager/ConfigManagerBase.h"
#include "ConfigManager/Setting.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Auth/AuthorizationParams.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesExceptions.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "FileSystem/Client/Interfaces/FileSystem.h"
#include "FileSystem/Client/MetadataServicesHost.h"
#include "FileSystem/Client/Rest/Private/SnapshotRest.h"
#include "FileSystem/Locking/FileLockingAuditBase.h"
#include "KeyStore/SnapshotManager/SyncSnapshotSchedulerClient.h"
#include "KeyStore/Wrappers/ActorTupleKeyStore.h"
#include "MetaStore/Common/ConflictException.h"
#include "MetaStore/Common/MetaStoreObserver.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "Session/Authentication/ScramException.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Support/Python/DataStoreHooks.h"
#include "Support/Python/KeyMakingHooks.h"
#include "Support/Python/WebServerHooks.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Python/zeltorane/ErrorTranslation.h"
#include "Zelto/Python/zeltorane/ProcessEnd.h"
#include "Zelto/Python/zeltorane/PythonDaemonWrapper.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace TestingModuleLocal {

// Not derived from std::exception: only the last-resort translator may claim it.
struct NonStandardError
{};

struct Throw
{
    const std::vector<std::string>* details;

    // Throws the error bare without details, else wrapped with them as the extra arguments.
    template <typename E>
    [[noreturn]] void operator()(const E& error) const
    {
        if (details == nullptr)
        {
            throw error;
        }
        ExceptionWrapper<E> wrapped(error, "void Throw()", __FILE__, __LINE__);
        wrapped.arguments = *details;
        throw wrapped;
    }
};

[[noreturn]] void ThrowNative(const std::string& type, const std::string& message,
                              const std::optional<std::vector<std::string>>& details,
                              int32_t status)
{
    const Throw raise{details ? &*details : nullptr};
    const std::map<std::string, std::function<void()>> throwers = {
        {"LockingException", [&] { raise(LockingException(message)); }},
        {"DataStoreNotFoundException", [&] { raise(DataStoreNotFoundException(message)); }},
        {"DataStoreAlreadyExistsException",
         [&] { raise(DataStoreAlreadyExistsException(message)); }},
        {"DataStoreHasLinkedFilesException",
         [&] { raise(DataStoreHasLinkedFilesException(message)); }},
        {"DataStoreObjectNotFoundException",
         [&] { raise(DataStoreObjectNotFoundException(message)); }},
        {"DataStoreObjectAccessException", [&] { raise(DataStoreObjectAccessException(message)); }},
        {"DataStoresException", [&] { raise(DataStoresException(message)); }},
        {"InvalidPathException", [&] { raise(InvalidPathException(message)); }},
        {"FileExistsException", [&] { raise(FileExistsException(message)); }},
        {"DirExistsException", [&] { raise(DirExistsException(message)); }},
        {"NotDirException", [&] { raise(NotDirException(message)); }},
        {"IsDirException", [&] { raise(IsDirException(message)); }},
        {"DirNotEmptyException", [&] { raise(DirNotEmptyException(message)); }},
        {"FileReadOnlyException", [&] { raise(FileReadOnlyException(message)); }},
        {"CannotCreateEntryException", [&] { raise(CannotCreateEntryException(message)); }},
        {"NameTooLongException", [&] { raise(NameTooLongException(message)); }},
        {"SymlinkTooDeepException", [&] { raise(SymlinkTooDeepException(message)); }},
        {"FileSystemException", [&] { raise(FileSystemException(message)); }},
        {"HttpLinkFileException", [&] { raise(HttpLinkFileException(message)); }},
        {"HttpStoreClientException",
         [&] {
             raise(HttpStoreClientException("https://store/object", "GET",
                                            static_cast<uint32_t>(status), {}, "", message));
         }},
        {"WrongCredentialsException", [&] { raise(WrongCredentialsException(message)); }},
        {"NoFilespacePermissionsException",
         [&] { raise(NoFilespacePermissionsException(message)); }},
        {"AuthorizationException", [&] { raise(AuthorizationException(message)); }},
        {"UnauthorizedException", [&] { raise(UnauthorizedException(message)); }},
        {"InvalidSessionException", [&] { raise(InvalidSessionException(message)); }},
        {"ScramException", [&] { raise(ScramException(message)); }},
        {"CryptoException", [&] { raise(CryptoException(message)); }},
        {"InvalidConfigException", [&] { raise(InvalidConfigException(message)); }},
        {"InvalidArgumentException", [&] { raise(InvalidArgumentException(message)); }},
        {"InvalidKeyException", [&] { raise(InvalidKeyException(message)); }},
        {"InvalidStateException", [&] { raise(InvalidStateException(message)); }},
        {"TimeoutException", [&] { raise(TimeoutException(message)); }},
        {"TransportException", [&] { raise(TransportException(message)); }},
        {"HttpException",
         [&] { raise(HttpException("https://service/api", "GET", status, {}, message)); }},
        {"IoException", [&] { raise(IoException(message)); }},
        {"NotImplementedException", [&] { raise(NotImplementedException(message)); }},
        {"TerminateClientException", [&] { raise(TerminateClientException(message)); }},
        {"OperationCancelledException", [&] { raise(OperationCancelledException(message)); }},
        {"InitException", [&] { raise(InitException(message)); }},
        {"InternalErrorException", [&] { raise(InternalErrorException(message)); }},
        {"ServiceException", [&] { raise(ServiceException(message)); }},
        {"SystemException", [&] { raise(SystemException(message)); }},
        {"NotEnoughDiskSpaceException", [&] { raise(NotEnoughDiskSpaceException(message)); }},
        {"FilespaceVersionException", [&] { raise(FilespaceVersionException(message)); }},
        {"KeyStackVersionException", [&] { raise(KeyStackVersionException(message)); }},
        {"ClientVersionException",
         [&] {
             raise(ClientVersionException({3, 0, 0}, {2, 0, 0}, message));
         }},
        {"ClientRejectedException", [&] { raise(ClientRejectedException(message)); }},
        {"FilespaceStartupException", [&] { raise(FilespaceStartupException(message)); }},
        {"CacheLocationUnreachableException",
         [&] { raise(CacheLocationUnreachableException(message)); }},
        {"DataCorruptedException", [&] { raise(DataCorruptedException(message)); }},
        {"MetadataCorruptedException", [&] { raise(MetadataCorruptedException(message)); }},
        {"ConflictException", [&] { raise(ConflictException(message)); }},
        {"AssertionFailedException", [&] { raise(AssertionFailedException(message)); }},
        {"invalid_argument", [&] { raise(std::invalid_argument(message)); }},
        {"runtime_error", [&] { raise(std::runtime_error(message)); }},
        {"out_of_range", [&] { raise(std::out_of_range(message)); }},
        {"NonStandard", [] { throw NonStandardError{}; }},
        {"int", [] { throw 7; }},
    };
    const auto thrower = throwers.find(type);
    if (thrower == throwers.end())
    {
        throw py::value_error("no such native type in the test table: " + type);
    }
    thrower->second();
    throw std::logic_error("the thrower returned");
}

// The filespace client of the daemon's link. Throws std::runtime_error when it has none.
FileSystemClientBase& LinkedClient(PythonDaemonWrapper& daemon)
{
    FileSystemClientBase* linked = daemon.GetDaemon().GetLinkedFileSystemClient();
    if (linked == nullptr)
    {
        throw std::runtime_error("the daemon has no linked filespace");
    }
    return *linked;
}

const char* StateText(FileSystemState state)
{
    switch (state)
    {
    case FileSystemState::Connected:
        return "connected";
    case FileSystemState::NotConnected:
        return "not connected";
    case FileSystemState::Deactivated:
        return "deactivated";
    }
    return "unknown";
}

py::list AuditEntries(const std::vector<FileLockAuditEntry>& entries)
{
    py::list list;
    for (const FileLockAuditEntry& entry : entries)
    {
        py::dict item;
        item["file_id"] = entry.fileId.ToString();
        item["lock_type"] = static_cast<int>(entry.lockType);
        item["node"] = entry.holderNodeId;
        item["machine"] = entry.holderMachineName;
        item["user"] = entry.holderUserName;
        item["path"] = entry.path ? py::object(py::str(entry.path->generic_string())) : py::none();
        item["kind"] =
            entry.kind ? py::object(py::int_(static_cast<int>(*entry.kind))) : py::none();
        list.append(item);
    }
    return list;
}

constexpr const char* SnapshotRoute = "snapshot";

// The REST service and actor system of a started daemon. Throws std::runtime_error otherwise.
std::pair<RestfulServiceBase*, std::shared_ptr<ActorSystem>>
DaemonServices(PythonDaemonWrapper& daemon)
{
    RestfulServiceBase* rest = daemon.GetDaemon().GetRestService();
    std::shared_ptr<ActorSystem> system = daemon.GetDaemon().GetActorSystem();
    if (rest == nullptr || system == nullptr)
    {
        throw std::runtime_error("the daemon has no REST service or actor system");
    }
    return {rest, std::move(system)};
}

// The actor of the linked filespace by name. Throws std::runtime_error when it is not there.
ActorRef FilespaceActor(ActorSystem& system, const std::string& name)
{
    ActorRef actor = system.GetActor(name);
    if (actor == nullptr)
    {
        throw std::runtime_error("the linked filespace has no actor " + name);
    }
    return actor;
}

// Runs `body` with the interpreter lock released: the actors that answer may call back into
// Python-held objects (the daemon's observers) on their own threads.
template <typename Body>
auto Unlocked(Body&& body)
{
    const py::gil_scoped_release release;
    return body();
}

} // namespace TestingModuleLocal

PYBIND11_MODULE(zeltorane_native_testing, module)
{
    using namespace TestingModuleLocal;
    RegisterExceptionTranslators(module);

    // With `paths` (one or two), the error leaves a call that named them, as the FileSystem
    // methods' errors do.
    module.def(
        "throw_native",
        [](const std::string& type, const std::string& message,
           const std::optional<std::vector<std::string>>& details, int32_t status,
           const std::optional<std::vector<std::string>>& paths) {
            if (!paths || paths->empty())
            {
                ThrowNative(type, message, details, status);
            }
            CallPaths named{paths->front(), std::nullopt};
            if (paths->size() > 1)
            {
                named.second = (*paths)[1];
            }
            WithCallPaths(std::move(named), [&] { ThrowNative(type, message, details, status); });
        },
        py::arg("type"), py::arg("message"), py::arg("details") = py::none(), py::arg("status") = 0,
        py::arg("paths") = py::none());
    module.def("install_termination_handler", &InstallPythonTerminationHandler);
    module.def("request_termination", [](int kind, const std::string& reason) {
        switch (kind)
        {
        case 0:
            TerminateProcess(ProcessTerminationRequest::Signal(15, reason));
            break;
        case 1:
            TerminateProcess(ProcessTerminationRequest::Exit(1, reason));
            break;
        default:
            TerminateProcess(ProcessTerminationRequest::ForcedExit(1, reason));
            break;
        }
    });
    module.def("clear_termination_request", &ClearTerminationRequest);
    module.def("guarded_call", [] {
        ThrowIfTerminationRequested();
        return "ran";
    });
    // The certificates of the C++ tests' maker, for servers the Python tests start; the files
    // go with the object.
    py::class_<HubTestCertificates>(module, "HubTestCertificates")
        .def(py::init<const std::string&>(), py::arg("name") = "hub")
        .def_property_readonly_static(
            "domain_suffix", [](const py::object&) { return HubTestCertificates::DomainSuffix(); })
        .def_property_readonly("hub_name", &HubTestCertificates::HubName)
        .def_property_readonly(
            "ca_file", [](const HubTestCertificates& self) { return self.CaFile().string(); })
        .def_property_readonly(
            "other_ca_file",
            [](const HubTestCertificates& self) { return self.OtherCaFile().string(); })
        .def_property_readonly("hub",
                               [](const HubTestCertificates& self) {
                                   return py::make_tuple(self.Hub().certificate.string(),
                                                         self.Hub().key.string());
                               })
        .def_property_readonly("web_service", [](const HubTestCertificates& self) {
            return py::make_tuple(self.WebService().certificate.string(),
                                  self.WebService().key.string());
        });
    // What follows takes a zeltorane_native.Daemon linked to a filespace.
    module.def("hub_state", [](PythonDaemonWrapper& daemon) {
        FileSystemClientBase& client = LinkedClient(daemon);
        return StateText(Unlocked([&] { return client.GetServiceState(); }));
    });
    module.def("node_id", [](PythonDaemonWrapper& daemon) {
        FileSystemClientBase& client = LinkedClient(daemon);
        return static_cast<std::uint32_t>(
            Unlocked([&] { return client.GetNodeIdentity(); }).nodeIndex);
    });
    module.def("filespace_info", [](PythonDaemonWrapper& daemon) {
        FileSystemClientBase& client = LinkedClient(daemon);
        const FilespaceClientInfo info = Unlocked([&] { return client.GetFilespaceInfo(); });
        py::dict answer;
        answer["filespace_name"] = info.filespaceName;
        answer["filespace_id"] = info.filespaceId;
        answer["object_store"] = info.initInfo.objectStore;
        answer["protocol"] = info.initInfo.protocol;
        answer["endpoint"] = info.initInfo.endpoint;
        answer["block_size"] = info.initInfo.blockSize;
        answer["initialized"] = info.initInfo.initialized;
        answer["web_service"] = info.webService;
        return answer;
    });
    // The client's change of the filespace's object-store parameters (the administrator's
    // proof among them).
    module.def("change_object_store_params",
               [](PythonDaemonWrapper& daemon, const std::map<std::string, std::string>& params) {
                   FileSystemClientBase& client = LinkedClient(daemon);
                   Unlocked([&] {
                       client.ChangeObjectStoreParams(params);
                       return 0;
                   });
               });
    // {"parent_locks": [...], "file_locks": [...]}, each entry a dict of the holder and the
    // locked entry.
    module.def(
        "audit_file_locks",
        [](PythonDaemonWrapper& daemon, int policy) {
            const ActorRef fileSystem = LinkedClient(daemon).GetActorRefs().fileSystem;
            const FileLockingAuditResult result = Unlocked([&] {
                return CallActor(MessagePriority{0}, fileSystem,
                                 &FileLockingAuditBase::AuditFileLocks,
                                 static_cast<ListLocksPolicy>(policy));
            });
            py::dict answer;
            answer["parent_locks"] = AuditEntries(result.parentLocks);
            answer["file_locks"] = AuditEntries(result.fileLocks);
            return answer;
        },
        py::arg("daemon"), py::arg("policy") = static_cast<int>(ListLocksPolicy::ResolvePaths));
    // Returns when the user session takes the workspace token as an administrator's proof;
    // raises the translated refusal otherwise.
    module.def("check_authorization", [](PythonDaemonWrapper& daemon, const std::string& token) {
        const FilespaceActorRefs refs = LinkedClient(daemon).GetActorRefs();
        AuthorizationParams params =
            WorkspaceTokenAuthorization{SecureString(token.data(), token.size())};
        Unlocked([&] {
            CheckAuthorization({refs.userSession, refs.telemetryClient}, params);
            return 0;
        });
    });
    // Stores a filespace-wide setting ("Section.Name") as an administrator does: a number as a
    // 32-bit value, a text as text. With `internal` it is stored as the program's own code
    // stores it, past the edit rights, which keep the internal tuning settings from every user.
    module.def(
        "set_global_setting",
        [](PythonDaemonWrapper& daemon, const std::string& fullName, const py::object& value,
           bool internal) {
            const ActorRef manager = LinkedClient(daemon).GetActorRefs().configManager;
            const Config::Setting setting =
                py::isinstance<py::int_>(value)
                    ? Config::Setting(fullName, value.cast<std::uint32_t>())
                    : Config::Setting(fullName, value.cast<std::string>());
            Unlocked([&] {
                CallActor(MessagePriority{0}, manager, &ConfigManagerBase::SetGlobalConfig,
                          Config::SettingList{setting},
                          internal ? ConfigManagerBase::CallerKind::Internal
                                   : ConfigManagerBase::CallerKind::Administrator);
                return 0;
            });
        },
        py::arg("daemon"), py::arg("full_name"), py::arg("value"), py::arg("internal") = false);
    // Stores a filespace-wide setting that only the hub may change, as the hub does: its record,
    // unencrypted as such settings are, goes into the linked filespace's key store, which syncs
    // it with the hub and every other node, and the configuration manager here applies it as a
    // change from elsewhere too. The setting must be hub-only, filespace-wide and stored in the
    // clear, and the value valid: anything else is refused before a record is written.
    module.def("set_hub_setting", [](PythonDaemonWrapper& daemon, const std::string& fullName,
                                     std::uint32_t value) {
        FileSystemClientBase& client = LinkedClient(daemon);
        const ActorRef manager = client.GetActorRefs().configManager;
        const ActorRef keyStore = client.GetActorRefs().keyStore;
        Unlocked([&] {
            const Config::Setting setting(fullName, value);
            using ByFullName =
                Config::SettingDefinition (ConfigManagerBase::*)(const std::string&) const;
            const Config::SettingDefinition definition =
                CallActor(MessagePriority{0}, manager,
                          static_cast<ByFullName>(&ConfigManagerBase::GetDefinition), fullName);
            if (definition.properties.edit != Config::SettingDefinition::HubOnly ||
                definition.properties.encryption != Config::SettingDefinition::None ||
                (definition.properties.scopes & Config::SettingDefinition::Global) == 0)
            {
                throw std::invalid_argument(fullName +
                                            " is not a filespace-wide hub setting in the clear");
            }
            if (definition.properties.validator &&
                !definition.properties.validator(setting.GetValue()))
            {
                throw std::invalid_argument("invalid value for " + fullName);
            }
            auto update = std::make_shared<MetaStoreRemoteUpdate>();
            update->kind = 1;
            update->key = Config::ConfigKeyValueHelper::MakeKey(
                Config::SettingDefinition::None, 0, definition.section, definition.name);
            update->value = MakeTuple(setting.GetValue());
            ActorTupleKeyStore<TupleKeyStoreWait::Block> keys(keyStore);
            auto batch = keys.CreateWriteBatch();
            batch->Put(update->key, *update->value);
            keys.Commit(batch);
            // The store tells its observers of changes from elsewhere only: this node learns of
            // the record as of a pulled one.
            CallActor(MessagePriority{0}, manager, &MetaStoreObserver::OnRemoteUpdates,
                      MetaStoreTransaction{update});
            return 0;
        });
    });
    // Publishes the route "snapshot" as the filespace client's route table will: a schedule
    // client over the metadata store, the key-range locking proxy and the node index.
    module.def("register_snapshot_route", [](PythonDaemonWrapper& daemon) {
        FileSystemClientBase& client = LinkedClient(daemon);
        const auto [rest, system] = DaemonServices(daemon);
        const FilespaceActorRefs refs = client.GetActorRefs();
        const NodeId node = Unlocked([&] { return client.GetNodeIdentity(); }).nodeIndex;
        auto schedules = std::make_unique<SyncSnapshotSchedulerClient>(
            FilespaceActor(*system, MetadataServicesHost::KeyStoreName),
            FilespaceActor(*system, "KeyRangeLockingProxy"), node);
        rest->RegisterHandler(
            SnapshotRoute, std::make_shared<SnapshotRest>(refs.userSession, refs.telemetryClient,
                                                          FilespaceActor(*system, "SnapshotProxy"),
                                                          std::move(schedules)));
    });
    module.def("unregister_snapshot_route", [](PythonDaemonWrapper& daemon) {
        RestfulServiceBase* rest = DaemonServices(daemon).first;
        Unlocked([&] {
            rest->UnregisterHandler(SnapshotRoute);
            return 0;
        });
    });
    // The sorted names in the folder as the "FileSystem" actor lists them.
    module.def("file_system_names", [](PythonDaemonWrapper& daemon, const std::string& folder) {
        const ActorRef fileSystem = LinkedClient(daemon).GetActorRefs().fileSystem;
        const std::vector<FsEntry> entries = Unlocked([&] {
            return CallActor(MessagePriority{0}, fileSystem, &FileSystem::ReadDir,
                             boost::filesystem::path(folder));
        });
        std::vector<std::string> names;
        for (const FsEntry& entry : entries)
        {
            names.push_back(entry.name);
        }
        std::sort(names.begin(), names.end());
        return names;
    });
    AddDataStoreHooks(module);
    AddWebServerHooks(module);
    AddKeyMakingHooks(module);
    module.def(
        "echo_arguments",
        [](uint64_t unsigned64, int64_t signed64, uint32_t unsigned32, bool flag,
           const std::string& text) {
            return py::make_tuple(unsigned64, signed64, unsigned32, flag, py::bytes(text));
        },
        py::arg("unsigned64"), py::arg("signed64"), py::arg("unsigned32"), py::arg("flag"),
        py::arg("text"));
}
