#include "Zelto/Python/zeltorane/ErrorTranslation.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/BasicTypes/FilespaceStartupExceptions.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Crypto/CryptoException.h"
#include "FileSystem/Client/ExternalFiles/ExternalFilesExceptions.h"
#include "MetaStore/Common/ConflictException.h"
#include "ObjectStore/HttpStore/HttpStoreExceptions.h"
#include "Session/Authentication/ScramException.h"

#include <pybind11/pybind11.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace ErrorTranslationLocal {

// The plain message: a wrapped error's own text, never the report with the throw site.
std::string Plain(const std::exception& error)
{
    if (const auto* wrapper = dynamic_cast<const ExceptionWrapperBase*>(&error))
    {
        return wrapper->GetWhat();
    }
    return error.what();
}

// The plain message and the throw site's first extra argument (a path, a data store's name),
// when there is one.
std::string WithArgument(const std::exception& error)
{
    std::string message = Plain(error);
    if (const auto* details = dynamic_cast<const ExceptionDetails*>(&error))
    {
        if (!details->arguments.empty())
        {
            message += ": " + details->arguments.front();
        }
    }
    return message;
}

std::string WithStatus(const std::exception& error, long long status)
{
    return Plain(error) + " [HTTP " + std::to_string(status) + "]";
}

// The paths of the call whose failure is being translated; null outside such a translation.
thread_local const CallPaths* currentCallPaths = nullptr;

class CallPathsScope
{
public:
    explicit CallPathsScope(const CallPaths& paths)
        : previous(currentCallPaths)
    {
        currentCallPaths = &paths;
    }
    ~CallPathsScope() { currentCallPaths = previous; }
    CallPathsScope(const CallPathsScope&) = delete;
    CallPathsScope& operator=(const CallPathsScope&) = delete;

private:
    const CallPaths* previous;
};

// The whole message, also past a NUL byte; bytes that are not UTF-8 are replaced.
py::object Text(const std::string& text)
{
    PyObject* object =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (object == nullptr)
    {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(object);
}

void Raise(PyObject* type, const std::string& message)
{
    try
    {
        PyErr_SetObject(type, Text(message).ptr());
    }
    catch (const py::error_already_set&)
    {
        PyErr_Clear();
        PyErr_SetString(type, "");
    }
}

// An OSError (or one of its subclasses) with its errno, its message as strerror and, while a
// call's failure is translated, that call's paths as filename and filename2.
void RaiseOsError(PyObject* type, int number, const std::string& message)
{
    try
    {
        py::tuple arguments;
        if (currentCallPaths == nullptr)
        {
            arguments = py::make_tuple(number, Text(message));
        }
        else if (!currentCallPaths->second)
        {
            arguments = py::make_tuple(number, Text(message), Text(currentCallPaths->first));
        }
        else
        {
            arguments = py::make_tuple(number, Text(message), Text(currentCallPaths->first),
                                       py::none(), Text(*currentCallPaths->second));
        }
        PyErr_SetObject(type, arguments.ptr());
    }
    catch (const std::exception&)
    {
        PyErr_Clear();
        Raise(type, message);
    }
}

// Rules of each translator, tried top to bottom; what no rule claims leaves the translator
// unchanged for the next one.
void TranslateGeneralOrUnknown(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception&)
    {
        throw;
    }
    catch (...)
    {
        Raise(PyExc_RuntimeError, kUnrecognisedNativeExceptionText);
    }
}

void TranslateGeneral(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const NotImplementedException& e)
    {
        Raise(PyExc_NotImplementedError, Plain(e));
    }
    catch (const TerminateClientException& e)
    {
        Raise(PyExc_SystemExit, Plain(e));
    }
    catch (const OperationCancelledException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const InitException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const InternalErrorException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const ServiceException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const SystemException& e)
    {
        Raise(PyExc_OSError, Plain(e));
    }
    catch (const NotEnoughDiskSpaceException& e)
    {
        RaiseOsError(PyExc_OSError, ENOSPC, Plain(e));
    }
    catch (const FilespaceVersionException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const KeyStackVersionException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const ClientVersionException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const ClientRejectedException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const FilespaceStartupException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const DataCorruptedException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const MetadataCorruptedException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const ConflictException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const AssertionFailedException& e)
    {
        Raise(PyExc_AssertionError, Plain(e));
    }
    catch (const std::invalid_argument& e)
    {
        Raise(PyExc_ValueError, Plain(e));
    }
    catch (const py::builtin_exception& e)
    {
        // Binding code raised the Python error it names (a failed cast is a RuntimeError).
        e.set_error();
    }
    catch (const std::exception& e)
    {
        // Also the binding library's own errors inside a method and every library's errors.
        Raise(PyExc_RuntimeError, Plain(e));
    }
}

void TranslateNetwork(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const TimeoutException& e)
    {
        Raise(PyExc_TimeoutError, Plain(e));
    }
    catch (const TransportException& e)
    {
        Raise(PyExc_ConnectionError, Plain(e));
    }
    catch (const HttpException& e)
    {
        Raise(PyExc_RuntimeError, WithStatus(e, e.GetCode()));
    }
    catch (const IoException& e)
    {
        Raise(PyExc_OSError, Plain(e));
    }
}

void TranslateValidation(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const InvalidConfigException& e)
    {
        Raise(PyExc_ValueError, Plain(e));
    }
    catch (const InvalidArgumentException& e)
    {
        Raise(PyExc_ValueError, Plain(e));
    }
    catch (const InvalidKeyException& e)
    {
        Raise(PyExc_KeyError, Plain(e));
    }
    catch (const InvalidStateException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
}

void TranslateAuthentication(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const WrongCredentialsException& e)
    {
        RaiseOsError(PyExc_PermissionError, EACCES, Plain(e));
    }
    catch (const NoFilespacePermissionsException& e)
    {
        RaiseOsError(PyExc_PermissionError, EACCES, Plain(e));
    }
    catch (const AuthorizationException& e)
    {
        RaiseOsError(PyExc_PermissionError, EACCES, Plain(e));
    }
    catch (const UnauthorizedException& e)
    {
        RaiseOsError(PyExc_PermissionError, EACCES, Plain(e));
    }
    catch (const InvalidSessionException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const ScramException& e)
    {
        RaiseOsError(PyExc_PermissionError, EACCES, Plain(e));
    }
    catch (const CryptoException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
}

void TranslateFileSystem(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const InvalidPathException& e)
    {
        RaiseOsError(PyExc_FileNotFoundError, ENOENT, WithArgument(e));
    }
    catch (const FileExistsException& e)
    {
        RaiseOsError(PyExc_FileExistsError, EEXIST, WithArgument(e));
    }
    catch (const DirExistsException& e)
    {
        RaiseOsError(PyExc_FileExistsError, EEXIST, WithArgument(e));
    }
    catch (const NotDirException& e)
    {
        RaiseOsError(PyExc_NotADirectoryError, ENOTDIR, WithArgument(e));
    }
    catch (const IsDirException& e)
    {
        RaiseOsError(PyExc_IsADirectoryError, EISDIR, Plain(e));
    }
    catch (const DirNotEmptyException& e)
    {
        RaiseOsError(PyExc_OSError, ENOTEMPTY, Plain(e));
    }
    catch (const FileReadOnlyException& e)
    {
        RaiseOsError(PyExc_PermissionError, EACCES, Plain(e));
    }
    catch (const CannotCreateEntryException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const NameTooLongException& e)
    {
        RaiseOsError(PyExc_OSError, ENAMETOOLONG, Plain(e));
    }
    catch (const SymlinkTooDeepException& e)
    {
        RaiseOsError(PyExc_OSError, ELOOP, Plain(e));
    }
    catch (const FileSystemException& e)
    {
        Raise(PyExc_OSError, Plain(e));
    }
    catch (const HttpStoreClientException& e)
    {
        Raise(PyExc_ConnectionError, WithStatus(e, e.code));
    }
}

void TranslateDataStores(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const LockingException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const DataStoreNotFoundException& e)
    {
        Raise(PyExc_KeyError, WithArgument(e));
    }
    catch (const DataStoreAlreadyExistsException& e)
    {
        RaiseOsError(PyExc_FileExistsError, EEXIST, WithArgument(e));
    }
    catch (const DataStoreHasLinkedFilesException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
    catch (const DataStoreObjectNotFoundException& e)
    {
        // A link to an object that is not there fails as opening a missing file does.
        RaiseOsError(PyExc_FileNotFoundError, ENOENT, Plain(e));
    }
    catch (const DataStoresException& e)
    {
        Raise(PyExc_RuntimeError, Plain(e));
    }
}

constexpr const char* LockRefusedErrorName = "LockRefusedError";

// The module's LockRefusedError; null until the translators are registered.
PyObject* lockRefusedError = nullptr;

// A call on paths that a lock refused did not go through (the open opened nothing, the move
// moved nothing) and may once the holder gives the lock back, which a client that has only
// closed the file does on its own within seconds, when the hub tells it that someone asked: a
// program must be able to tell that from a failure, as it tells a busy non-blocking descriptor
// by BlockingIOError. The type is a RuntimeError too, which a refusal by a lock is everywhere
// else, so that code catching it as one still does.
void TranslateLockRefusal(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const LockingException& e)
    {
        if (lockRefusedError == nullptr)
        {
            throw;
        }
        RaiseOsError(lockRefusedError, EAGAIN, Plain(e));
    }
}

// A call's failure with its paths: the rules above, in the order pybind11 tries them, with the
// paths at hand for the OSError they raise.
void TranslateWithCallPaths(std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const FailureWithCallPaths& failed)
    {
        const CallPathsScope scope(failed.paths);
        for (const auto translate :
             {&TranslateLockRefusal, &TranslateDataStores, &TranslateFileSystem,
              &TranslateAuthentication, &TranslateValidation, &TranslateNetwork, &TranslateGeneral,
              &TranslateGeneralOrUnknown})
        {
            try
            {
                translate(failed.failure);
                return;
            }
            catch (...)
            {
                // Not this translator's: the next one's.
            }
        }
        Raise(PyExc_RuntimeError, kUnrecognisedNativeExceptionText);
    }
}

} // namespace ErrorTranslationLocal

bool IsPythonBindingError(const std::exception& error)
{
    return dynamic_cast<const py::error_already_set*>(&error) != nullptr ||
           dynamic_cast<const py::builtin_exception*>(&error) != nullptr;
}

void RegisterExceptionTranslators(py::module_& module)
{
    using namespace ErrorTranslationLocal;
    if (lockRefusedError == nullptr)
    {
        const std::string name =
            module.attr("__name__").cast<std::string>() + "." + LockRefusedErrorName;
        const py::tuple bases =
            py::make_tuple(py::handle(PyExc_BlockingIOError), py::handle(PyExc_RuntimeError));
        lockRefusedError = PyErr_NewExceptionWithDoc(
            name.c_str(),
            "Raised by a FileSystem call on paths (open, create, delete, move, ...) that a lock "
            "another client or handle holds refused: the call did not go through, and may when "
            "tried again, once the holder has given the lock back (a client that has only closed "
            "the file does so within seconds). A BlockingIOError with errno EAGAIN and the path "
            "as filename, and a RuntimeError.",
            bases.ptr(), nullptr);
        if (lockRefusedError == nullptr)
        {
            throw py::error_already_set();
        }
    }
    module.add_object(LockRefusedErrorName, py::reinterpret_borrow<py::object>(lockRefusedError));
    // pybind11 tries the translator registered last first; being local to the module, they leave
    // the errors of other extensions in the same interpreter alone.
    py::register_local_exception_translator(&TranslateGeneralOrUnknown);
    py::register_local_exception_translator(&TranslateGeneral);
    py::register_local_exception_translator(&TranslateNetwork);
    py::register_local_exception_translator(&TranslateValidation);
    py::register_local_exception_translator(&TranslateAuthentication);
    py::register_local_exception_translator(&TranslateFileSystem);
    py::register_local_exception_translator(&TranslateDataStores);
    py::register_local_exception_translator(&TranslateWithCallPaths);
}
