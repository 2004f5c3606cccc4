// A test-only extension beside zeltorane_native: it throws a chosen native exception through the
// same translators, drives the termination handler, and echoes the native argument types the
// bound classes use, so that Python tests can pin each rule without a running daemon; and it
// hands the stand-in hub's test certificates to the Python tests.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Common/Utils/ProcessTermination.h"
#include "Crypto/CryptoException.h"
#include "MetaStore/Common/ConflictException.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "Session/Authentication/ScramException.h"
#include "Support/Hub/HubTestCertificates.h"
#include "Zelto/Python/zeltorane/ErrorTranslation.h"
#include "Zelto/Python/zeltorane/ProcessEnd.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <map>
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

} // namespace TestingModuleLocal

PYBIND11_MODULE(zeltorane_native_testing, module)
{
    using namespace TestingModuleLocal;
    RegisterExceptionTranslators();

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
        .def_property_readonly("web_service", [](const HubTestCertificates& self) {
            return py::make_tuple(self.WebService().certificate.string(),
                                  self.WebService().key.string());
        });
    module.def(
        "echo_arguments",
        [](uint64_t unsigned64, int64_t signed64, uint32_t unsigned32, bool flag,
           const std::string& text) {
            return py::make_tuple(unsigned64, signed64, unsigned32, flag, py::bytes(text));
        },
        py::arg("unsigned64"), py::arg("signed64"), py::arg("unsigned32"), py::arg("flag"),
        py::arg("text"));
}
