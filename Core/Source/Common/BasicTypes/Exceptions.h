#pragma once

// The general-purpose exception classes thrown throughout the system. Throw them through
// THROW_EXCEPTION (ExceptionWrapper.h) so that the throw site's function, file and line travel
// with them. Classes with a standard message take it from their default constructor; every class
// also takes a text of the throw site's own.

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/Utils/ExecutableVersion.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Declares an exception class whose default constructor sets a standard message.
#define ZT_DECLARE_EXCEPTION_WITH_MESSAGE(ClassName, BaseName, defaultMessage)                     \
    class ClassName : public BaseName                                                              \
    {                                                                                              \
    public:                                                                                        \
        ClassName()                                                                                \
            : BaseName(defaultMessage)                                                             \
        {}                                                                                         \
        explicit ClassName(const std::string& message)                                             \
            : BaseName(message)                                                                    \
        {}                                                                                         \
    }

// Declares an exception class that always carries the throw site's own text.
#define ZT_DECLARE_EXCEPTION(ClassName, BaseName)                                                  \
    class ClassName : public BaseName                                                              \
    {                                                                                              \
    public:                                                                                        \
        explicit ClassName(const std::string& message)                                             \
            : BaseName(message)                                                                    \
        {}                                                                                         \
    }

ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InvalidArgumentException, std::runtime_error, "Invalid argument");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InvalidStateException, std::runtime_error,
                                  "The current state is not valid for this operation.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(AssertionFailedException, std::runtime_error,
                                  "Assertion failed.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(NotImplementedException, std::runtime_error,
                                  "This operation is not implemented.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InternalErrorException, std::runtime_error, "Internal error.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InitException, std::runtime_error, "Initialization error.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InvalidKeyException, std::runtime_error, "Invalid key.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(IoException, std::runtime_error, "I/O error.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(SerializationException, std::runtime_error,
                                  "Serialization exception.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(AuthorizationException, std::runtime_error,
                                  "Authorization exception.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(LockingException, std::runtime_error, "Locking exception.");
// A question about the logged-in user while nobody is logged in.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(LoggedOutUserException, std::runtime_error,
                                  "There's no logged in user!");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(RetryOperationException, std::runtime_error, "Retry operation.");
// An unlock of a byte range that the caller never locked.
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(NotLockedException, std::runtime_error,
                                  "The range is not locked.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(OperationCancelledException, std::runtime_error,
                                  "Operation cancelled");
// A requested resource (a REST route's sub-path, a named record) does not exist.
ZT_DECLARE_EXCEPTION(ResourceNotFoundException, std::runtime_error);
ZT_DECLARE_EXCEPTION(TimeoutException, std::runtime_error);
ZT_DECLARE_EXCEPTION(TransportException, std::runtime_error);
ZT_DECLARE_EXCEPTION(SystemException, std::runtime_error);
ZT_DECLARE_EXCEPTION(UnauthorizedException, std::runtime_error);
ZT_DECLARE_EXCEPTION(UnknownException, std::runtime_error);
ZT_DECLARE_EXCEPTION(FilespaceVersionException, std::runtime_error);
ZT_DECLARE_EXCEPTION(CriticalFilespaceStartupException, std::runtime_error);
ZT_DECLARE_EXCEPTION(DataCorruptedException, CriticalFilespaceStartupException);
ZT_DECLARE_EXCEPTION(MetadataCorruptedException, CriticalFilespaceStartupException);
ZT_DECLARE_EXCEPTION(StaleMetadataException, CriticalFilespaceStartupException);
// Errors of the file system that concern an entry; the base carries the throw site's text, each
// subclass its fixed message. A handler for FileSystemException catches them all.
ZT_DECLARE_EXCEPTION(FileSystemException, std::runtime_error);
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(InvalidPathException, FileSystemException,
                                  "The path is invalid.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(FileExistsException, FileSystemException,
                                  "There is a file already present.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(DirExistsException, FileSystemException,
                                  "There is a directory already present.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(NotDirException, FileSystemException, "This is not a directory.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(IsDirException, FileSystemException, "This is a directory.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(DirNotEmptyException, FileSystemException,
                                  "The directory is not empty.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(FileReadOnlyException, FileSystemException,
                                  "The file is read-only.");
// A new entry's name is longer than the metadata records can hold (MaxEntryNameLength).
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(NameTooLongException, FileSystemException,
                                  "The name is too long.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(SymlinkTooDeepException, FileSystemException,
                                  "Too many levels of symbolic links.");
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(CannotCreateEntryException, FileSystemException,
                                  "Cannot create an item in snapshot mode.");
// An HTTP-linked file cannot be created or changed as asked; the throw site says why.
ZT_DECLARE_EXCEPTION(HttpLinkFileException, FileSystemException);
// An extended attribute's value is larger than the file system allows (no closing full stop).
ZT_DECLARE_EXCEPTION_WITH_MESSAGE(MaxAttributeSizeExceededException, std::runtime_error,
                                  "Exceeded maximum allowed attribute size");
// The device holding a file or database has no space left; components catch it by type to
// react to a full disk.
ZT_DECLARE_EXCEPTION(NotEnoughDiskSpaceException, std::runtime_error);

// Raised from a hub service's answer of error type 5: the service refused the call in its current
// state. Keeps that whole answer for callers that read its detail (null when thrown otherwise).
// The answer's class belongs to the service framework above this catalogue: only declared here.
class ResponseMessage;
class InvalidStateWithErrorException : public InvalidStateException
{
public:
    explicit InvalidStateWithErrorException(const std::string& message,
                                            std::shared_ptr<const ResponseMessage> response = {});

    const std::shared_ptr<const ResponseMessage>& GetResponse() const { return response; }

private:
    std::shared_ptr<const ResponseMessage> response;
};

// Exceptions of the hub services and their proxies.
// A hub service told the client to end its process (error type 8).
ZT_DECLARE_EXCEPTION(TerminateClientException, std::runtime_error);
// The hub's epoch service failed the call (error type 7).
ZT_DECLARE_EXCEPTION(EpochServiceException, std::runtime_error);
// A service refuses a client too old for the service's session rule and asks for an upgrade.
ZT_DECLARE_EXCEPTION(ClientRejectedException, std::runtime_error);
// A request's session token is missing where one is required, unexpected, or not valid.
ZT_DECLARE_EXCEPTION(InvalidSessionException, std::runtime_error);
// An error whose text is meant for the user: a refused principal, membership or share operation.
ZT_DECLARE_EXCEPTION(UserException, std::runtime_error);

// A data-stores registry operation failed; the throw site says why. The subclasses let the
// Python layer raise the built-in exception a caller expects (KeyError, FileExistsError).
ZT_DECLARE_EXCEPTION(DataStoresException, std::runtime_error);
ZT_DECLARE_EXCEPTION(DataStoreNotFoundException, DataStoresException);
ZT_DECLARE_EXCEPTION(DataStoreAlreadyExistsException, DataStoresException);
ZT_DECLARE_EXCEPTION(DataStoreHasLinkedFilesException, DataStoresException);
// A hub service failed the call in a way no more specific error describes.
ZT_DECLARE_EXCEPTION(ServiceException, std::runtime_error);
// The filespace's key stack has a version this client cannot read.
ZT_DECLARE_EXCEPTION(KeyStackVersionException, std::runtime_error);

// The client's and the server's protocol versions do not go together; carries both.
class ClientVersionException : public std::runtime_error
{
public:
    // An empty message becomes "Incompatible client version.".
    ClientVersionException(const ExecutableVersion::SemVer& serverVersion,
                           const ExecutableVersion::SemVer& clientVersion,
                           const std::string& message = {});

    const ExecutableVersion::SemVer& GetServerVersion() const { return serverVersion; }
    const ExecutableVersion::SemVer& GetClientVersion() const { return clientVersion; }

private:
    ExecutableVersion::SemVer serverVersion;
    ExecutableVersion::SemVer clientVersion;
};

// The web service has no URL to send a request to.
ZT_DECLARE_EXCEPTION(WebServiceNotAvailableException, std::runtime_error);

// An answer with a status code of the thrower's choice: a REST verb raises it to answer with that
// code and the message as the body; the web-service fetcher raises it for a 400 reply with the
// service's error text.
class HttpErrorException : public std::runtime_error
{
public:
    HttpErrorException(int32_t statusCode, const std::string& message)
        : std::runtime_error(message)
        , statusCode(statusCode)
    {}

    int32_t GetStatusCode() const { return statusCode; }

private:
    int32_t statusCode;
};

// A failed HTTP exchange as received: the request's URL and method and the answer's code,
// headers and body, all kept whole.
struct HttpFailure
{
    using Headers = std::vector<std::pair<std::string, std::string>>;

    std::string url;
    std::string method;
    int32_t code = 0;
    Headers headers;
    std::string body;
};

// The failure for logs and messages, one field a line ("HTTP failure:", "    Request:",
// "        URL: ...", "        Method: ...", "    Response:", "        Code: ...",
// "        Headers: name:value;...", "        Body: ..." without a final line feed), leaving out
// what could let a reader act as the user: the URL's query, headers that carry credentials or
// session state (authorization, cookies, tokens, keys, signatures, the x-amz-/x-ms- security
// headers among them, and any value that is a bearer or basic credential or a web token); the
// code comes with its reason and the body is cut to 256 bytes with its tokens withheld.
std::string FormatHttpFailure(const HttpFailure& response);

// An HTTP answer outside 2xx. Its message is FormatHttpFailure of the exchange.
class HttpException : public std::runtime_error
{
public:
    using Headers = HttpFailure::Headers;

    explicit HttpException(HttpFailure response);
    HttpException(std::string url, std::string method, int32_t code, Headers headers,
                  std::string body);

    const HttpFailure& GetResponse() const { return response; }
    const std::string& GetUrl() const { return response.url; }
    const std::string& GetMethod() const { return response.method; }
    int32_t GetCode() const { return response.code; }
    const Headers& GetHeaders() const { return response.headers; }
    const std::string& GetBody() const { return response.body; }

private:
    HttpFailure response;
};

// The wrappers of the classes thrown in the most units, compiled once in Exceptions.cpp (see the
// standard errors' in ExceptionWrapper.h); any other class's wrapper is compiled where it is
// thrown.
#define ZT_FOR_EACH_COMMON_EXCEPTION(X)                                                            \
    X(InvalidArgumentException)                                                                    \
    X(InvalidStateException)                                                                       \
    X(NotImplementedException)                                                                     \
    X(AssertionFailedException)                                                                    \
    X(InternalErrorException)                                                                      \
    X(IoException)                                                                                 \
    X(InitException)                                                                               \
    X(InvalidKeyException)                                                                         \
    X(TimeoutException)                                                                            \
    X(TransportException)                                                                          \
    X(InvalidSessionException)                                                                     \
    X(ClientRejectedException)                                                                     \
    X(ClientVersionException)
#define ZT_DECLARE_COMMON_WRAPPER(E) extern template class ExceptionWrapper<E>;
ZT_FOR_EACH_COMMON_EXCEPTION(ZT_DECLARE_COMMON_WRAPPER)
#undef ZT_DECLARE_COMMON_WRAPPER
