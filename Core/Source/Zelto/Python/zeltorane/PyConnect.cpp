/*
 * Gives Python the external-file operations of a PythonConnectWrapper as the class Connect.
 * pybind11 first turns the arguments into native values; each method then raises if a termination
 * request is remembered, and otherwise runs the wrapper's work without the interpreter lock.
 * Methods that build a dictionary or a list drop the lock only inside Unlocked and make the Python
 * objects afterwards, while the others drop it for their whole body through the Released guard.
 * Code that touches a Python object must therefore stay outside both.
 */
#include "Zelto/Python/zeltorane/PyConnect.h"

#include "Zelto/Python/zeltorane/ProcessEnd.h"
#include "Zelto/Python/zeltorane/PythonConnectWrapper.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace py = pybind11;

// Secrets arrive as SecureString straight from the Python text (or bytes), so that no plain
// native copy exists to linger; they convert as every other str argument does.
namespace pybind11::detail {
// Has to stand before the bindings that take a SecureString: a specialisation must be declared
// before its first use, and the library's generic caster would look for a registered Python class
// instead.
template <>
struct type_caster<SecureString>
{
    // Declares the member value that load fills and the conversions through which a bound function
    // reads it. The name str is what signatures and the text of a TypeError show.
    PYBIND11_TYPE_CASTER(SecureString, const_name("str"));

    // Returning false is not an error yet: pybind11 tries the next overload, if there is one, and
    // raises TypeError when none fits. None and numbers end that way.
    bool load(handle source, bool convert)
    {
        make_caster<SecureStringBase> text;
        if (!text.load(source, convert))
        {
            return false;
        }
        // The caster gives up its text as an rvalue, so that the constructor can take it over
        // instead of being handed something it must copy.
        value = SecureString(cast_op<SecureStringBase&&>(std::move(text)));
        return true;
    }

    // The policy and the parent object go unused because the result is a new str that refers to no
    // native memory. The caller must hold the interpreter lock.
    static handle cast(const SecureString& text, return_value_policy, handle)
    {
        // Passing the size keeps a null character inside the text from cutting it short. The null
        // error mode means strict decoding: a secret given as the single byte 0xff gets through
        // load but raises UnicodeDecodeError here.
        PyObject* object =
            PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
        if (!object)
        {
            throw error_already_set();
        }
        // This is a new reference and the caller of cast takes it over, so it must not be released
        // here.
        return object;
    }
};
} // namespace pybind11::detail

namespace PyConnectLocal {

using Wrapper = PythonConnectWrapper;
using Released = py::call_guard<py::gil_scoped_release>;

// Runs the wrapper's work with the interpreter lock released; the dictionaries are built after
// it is taken back.
template <typename Work>
auto Unlocked(Work&& work)
{
    // Lives until the function is left, by return or by exception, so the lock is held again
    // before a caller uses the result or pybind11 translates an error. The plain auto return type
    // makes the result a value, not a reference into the finished work.
    const py::gil_scoped_release release;
    // Comes after the release because it waits for a mutex, which would otherwise hold up every
    // Python thread, and before the work so that nothing is started on a link that is about to
    // end.
    ThrowIfTerminationRequested();
    return work();
}

// Creates Python objects, so it must run with the interpreter lock held, never inside the work
// given to Unlocked. The values are copies: changing the dictionary in Python changes nothing in
// the data store.
py::dict ToDict(const DataStoreInfoResult& info)
{
    py::dict result;
    result["name"] = py::str(info.name);
    result["access_key"] = py::str(info.accessKey);
    result["secret_key"] = py::cast(info.secretKey);
    result["bucket_name"] = py::str(info.bucketName);
    result["region"] = py::str(info.region);
    result["endpoint"] = py::str(info.endpoint);
    result["url_expiration_minutes"] = py::int_(info.urlExpirationMinutes);
    result["use_virtual_addressing"] = py::bool_(info.useVirtualAddressing);
    result["kind"] = py::str(info.kind);
    result["key_id"] = py::str(info.keyId);
    result["rekey_state"] = py::str(info.rekeyState);
    return result;
}

} // namespace PyConnectLocal

void RegisterConnectClass(py::module_& module)
{
    using namespace PyConnectLocal;
    // With a shared_ptr as holder, a Python Connect object and native code can own the same
    // wrapper together, whichever lets go last. No init is defined, so calling Connect() from
    // Python raises TypeError.
    py::class_<Wrapper, std::shared_ptr<Wrapper>>(module, "Connect", R"doc(
        Connect - Interface for Zeltorane Connect (external files) operations

        Manages data stores (S3 buckets) and the linking of external files: read-only
        S3 objects mapped one to one onto files in the filespace.

        Note: Do not construct directly. Obtain via Daemon.get_connect()
        )doc")
        .def(
            "add_data_store",
            [](Wrapper& self, const std::string& name, const std::string& accessKey,
               const SecureString& secretKey, const std::string& bucketName,
               const std::string& region, const std::string& endpoint,
               std::uint32_t urlExpirationMinutes, bool useVirtualAddressing) {
                // Unlocked has returned, and the lock is back, before ToDict starts. Capturing by
                // reference is enough because the converted arguments live until the whole call is
                // over.
                return ToDict(Unlocked([&] {
                    return self.AddDataStore(name, accessKey, secretKey, bucketName, region,
                                             endpoint, urlExpirationMinutes, useVirtualAddressing);
                }));
            },
            py::arg("name"), py::arg("access_key"), py::arg("secret_key"), py::arg("bucket_name"),
            py::arg("region"), py::arg("endpoint") = "", py::arg("url_expiration_minutes") = 10080,
            py::arg("use_virtual_addressing") = false, R"doc(
                Add a new S3 data store.

                Args:
                    name: Data store name (must be unique).
                    access_key: S3 access key ID.
                    secret_key: S3 secret access key.
                    bucket_name: S3 bucket name.
                    region: AWS region, for example "us-east-1".
                    endpoint: Custom S3 endpoint URL with its scheme; it must start with
                        "http://" or "https://". Empty: the default endpoint over HTTPS.
                    url_expiration_minutes: Presigned-URL lifetime in minutes
                        (default: 10080 = 7 days).
                    use_virtual_addressing: Use virtual-hosted-style addressing
                        (default: False).

                Returns:
                    Dictionary of data store information including name, kind, key_id and
                    rekey_state.
                )doc")
        .def(
            "remove_data_store",
            [](Wrapper& self, const std::string& name) {
                // Runs without the interpreter lock already: Released covers the body, but neither
                // the conversion of the arguments before it nor that of the result after it. That
                // is why Unlocked is not used here; releasing a lock that is not held would be an
                // error.
                ThrowIfTerminationRequested();
                self.RemoveDataStore(name);
            },
            py::arg("name"), Released(), R"doc(
                Remove a data store by name.
                )doc")
        .def(
            "list_data_stores",
            [](Wrapper& self) {
                // The complete result is fetched as native values first, so the loop below needs
                // no further call to the wrapper while it holds the lock.
                const std::vector<DataStoreInfoResult> stores =
                    Unlocked([&] { return self.ListDataStores(); });
                // Without data stores the loop adds nothing and the caller gets an empty list, not
                // None.
                py::list result;
                for (const DataStoreInfoResult& store : stores)
                {
                    result.append(ToDict(store));
                }
                return result;
            },
            R"doc(
                List all data stores.

                Returns:
                    List of dictionaries of data store information.
                )doc")
        .def(
            "get_data_store",
            [](Wrapper& self, const std::string& name) -> py::object {
                // The lambda names py::object as its return type because its two returns differ,
                // py::none and py::dict, and deduction would fail.
                const std::optional<DataStoreInfoResult> store =
                    Unlocked([&] { return self.GetDataStore(name); });
                if (!store)
                {
                    return py::none();
                }
                return ToDict(*store);
            },
            py::arg("name"), R"doc(
                Get a data store by name.

                Returns:
                    Dictionary of data store information, or None if there is no such
                    data store.
                )doc")
        .def(
            "rekey_data_store",
            [](Wrapper& self, const std::string& name, const std::string& newAccessKey,
               const SecureString& newSecretKey) {
                // The new secret stays in the argument's caster for the length of the call, so the
                // reference passed on remains valid while the lock is off.
                ThrowIfTerminationRequested();
                self.RekeyDataStore(name, newAccessKey, newSecretKey);
            },
            py::arg("name"), py::arg("new_access_key"), py::arg("new_secret_key"), Released(),
            R"doc(
                Rotate credentials for a data store.
                )doc")
        .def(
            "link_file",
            [](Wrapper& self, const std::string& filePath, const std::string& dataStoreName,
               const std::string& objectId, const std::optional<std::uint64_t>& size,
               const std::string& checksum) {
                // An omitted size arrives as an empty optional, while size=0 arrives as an
                // optional holding 0. An omitted checksum cannot be told from an empty one, as
                // both are the empty string.
                ThrowIfTerminationRequested();
                self.LinkFile(filePath, dataStoreName, objectId, size, checksum);
            },
            py::arg("file_path"), py::arg("data_store_name"), py::arg("object_id"),
            py::arg("size") = py::none(), py::arg("checksum") = "", Released(), R"doc(
                Link an S3 object as an external file in the filespace.

                Args:
                    file_path: Path of the new file in the filespace.
                    data_store_name: Name of the data store holding the object.
                    object_id: S3 object key.
                    size: Optional object size in bytes.
                    checksum: Optional object checksum or ETag. Given together with size,
                        they skip the S3 HeadObject request.
                )doc")
        .def(
            "link_http_file",
            [](Wrapper& self, const std::string& filePath, const std::string& url,
               const std::optional<std::uint64_t>& size) {
                // A negative size never gets this far: it does not fit the unsigned type, so the
                // conversion fails with TypeError.
                ThrowIfTerminationRequested();
                self.LinkHttpFile(filePath, url, size);
            },
            py::arg("file_path"), py::arg("url"), py::arg("size") = py::none(), Released(),
            R"doc(
                Link an HTTP URL as an external file in the filespace.

                Args:
                    file_path: Path of the new file in the filespace.
                    url: URL of the content.
                    size: Optional content size in bytes. When given, it skips the access
                        check and the size validation (useful for bulk operations where
                        the size is known in advance).
                )doc")
        .def(
            "update_http_file_url",
            [](Wrapper& self, const std::string& filePath, const std::string& newUrl,
               const std::optional<std::uint64_t>& size) {
                // The same optional rule as for linking holds here: None means that no size was
                // given, and 0 is a size.
                ThrowIfTerminationRequested();
                self.UpdateHttpFileUrl(filePath, newUrl, size);
            },
            py::arg("file_path"), py::arg("new_url"), py::arg("size") = py::none(), Released(),
            R"doc(
                Update the URL of an existing HTTP link file.

                Args:
                    file_path: Path of the HTTP link file.
                    new_url: The new URL, of the same content size.
                    size: Optional content size, as in link_http_file.
                )doc")
        .def(
            "unlink_file",
            [](Wrapper& self, const std::string& filePath) {
                // A remembered termination request makes this raise with the link untouched;
                // ending the filespace link is left to the next Daemon call.
                ThrowIfTerminationRequested();
                self.UnlinkFile(filePath);
            },
            py::arg("file_path"), Released(), R"doc(
                Remove an external file link from the filespace.
                )doc")
        .def(
            "list_external_files",
            [](Wrapper& self, const std::string& dataStoreName, std::uint32_t limit,
               const std::string& cursor) {
                // Fetches one page per call and keeps no position between calls: a caller that
                // wants more passes the returned cursor back in.
                const ExternalFilesPage page =
                    Unlocked([&] { return self.ListExternalFiles(dataStoreName, limit, cursor); });
                py::dict result;
                // The containers are converted by the casters of pybind11/stl.h, element by
                // element into new Python objects; without that include these casts would fail at
                // run time.
                result["file_paths"] = py::cast(page.filePaths);
                result["file_ids"] = py::cast(page.fileIds);
                result["has_more"] = py::bool_(page.hasMore);
                result["cursor"] = py::str(page.cursor);
                return result;
            },
            py::arg("data_store_name"), py::arg("limit") = 100, py::arg("cursor") = "", R"doc(
                List external files linked to a data store.

                Args:
                    data_store_name: Name of the data store.
                    limit: Maximum number of results (default: 100).
                    cursor: Opaque pagination token from a previous call (default: start
                        from the beginning).

                Returns:
                    Dictionary with "file_paths" (list), "file_ids" (list of int),
                    "has_more" (bool) and "cursor" (str).
                )doc")
        .def(
            "count_external_files",
            [](Wrapper& self, const std::string& dataStoreName) {
                // The count leaves the body as a native number and becomes a Python int only after
                // the guard has taken the lock back.
                ThrowIfTerminationRequested();
                return self.CountExternalFiles(dataStoreName);
            },
            py::arg("data_store_name"), Released(), R"doc(
                Count external files linked to a data store (no path resolution).

                Returns:
                    The number of linked files.
                )doc")
        .def(
            "are_data_stores_available",
            [](Wrapper& self) {
                // After a termination request even this query raises RuntimeError; it does not
                // answer False, so a caller cannot mistake an ended link for a missing feature.
                ThrowIfTerminationRequested();
                return self.AreDataStoresAvailable();
            },
            Released(), R"doc(
                Check if data stores can be managed on this filespace.

                Verifies both that the filespace version supports external files (V9 and
                later) and that the feature has been explicitly configured.

                Returns:
                    True if data stores are available, else False.
                )doc");
}
