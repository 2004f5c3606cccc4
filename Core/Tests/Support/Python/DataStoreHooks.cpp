#include "Support/Python/DataStoreHooks.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/FileSpace/FilespaceVersion.h"
#include "Common/Tuple/Tuple.h"
#include "Crypto/RSACryptoBase.h"
#include "Crypto/RSACryptoHelper.h"
#include "FileSystem/Client/FileSystemClientBase.h"
#include "KeyStore/Wrappers/ActorTupleKeyStore.h"
#include "Metadata/ExternalFiles/ClientDataStoresManager.h"
#include "Zelto/Client/Client.h"
#include "Zelto/Python/zeltorane/DataStoreSecrets.h"
#include "Zelto/Python/zeltorane/PythonDaemonWrapper.h"

#include <boost/uuid/uuid_io.hpp>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace DataStoreHooksLocal {

using BlockingKeyStore = ActorTupleKeyStore<TupleKeyStoreWait::Block>;

// The registry over the linked filespace's key store. Throws std::runtime_error when the daemon
// has no linked filespace.
std::unique_ptr<BlockingKeyStore> LinkedKeyStore(PythonDaemonWrapper& daemon)
{
    FileSystemClientBase* linked = daemon.GetDaemon().GetLinkedFileSystemClient();
    if (linked == nullptr)
    {
        throw std::runtime_error("the daemon has no linked filespace");
    }
    return std::make_unique<BlockingKeyStore>(linked->GetActorRefs().keyStore);
}

// The administrators' crypto of the signed-in user; a user outside the group may not register.
std::shared_ptr<RSACryptoBase> AdminCrypto(PythonDaemonWrapper& daemon)
{
    std::shared_ptr<RSACryptoBase> crypto = daemon.GetDaemon().GetAdminGroupCrypto();
    if (!crypto)
    {
        throw std::runtime_error("the signed-in user holds no key of the administrators' group");
    }
    return crypto;
}

std::string DecryptSecret(const RSACryptoBase& crypto, const ConstTuple& blocks)
{
    const SecureString secret = DecryptSecretKey(crypto, blocks);
    return std::string(secret.data(), secret.size());
}

py::dict ToDict(const DataStoreInfo& info, const RSACryptoBase& adminCrypto)
{
    const S3DataStore& s3 = std::get<S3DataStore>(info.dataStore);
    py::dict answer;
    answer["name"] = info.name;
    answer["key_id"] = boost::uuids::to_string(info.keyId);
    answer["rekey_state"] = static_cast<int>(info.rekeyState);
    answer["access_key_id"] = s3.accessKeyId;
    answer["bucket"] = s3.bucketName;
    answer["region"] = s3.region;
    answer["endpoint"] = s3.endpoint;
    answer["url_expiration_minutes"] = s3.urlExpirationMinutes;
    answer["use_https"] = s3.useHttps != 0;
    answer["virtual_addressing"] = s3.useVirtualAddressing;
    // What the administrators can open again, and the stored forms, so a test can see that
    // neither holds the secret in clear.
    answer["admin_secret"] = DecryptSecret(adminCrypto, s3.adminSecretKey);
    answer["stored_admin_secret"] =
        py::bytes(s3.adminSecretKey.GetData(), s3.adminSecretKey.GetSize());
    answer["stored_hub_secret"] = py::bytes(s3.hubSecretKey.GetData(), s3.hubSecretKey.GetSize());
    return answer;
}

template <typename Body>
auto Unlocked(Body&& body)
{
    const py::gil_scoped_release release;
    return body();
}

} // namespace DataStoreHooksLocal

void AddDataStoreHooks(py::module_& module)
{
    using namespace DataStoreHooksLocal;
    // Registers an S3 data store through the common registry (its refusals are raised as the
    // translated native errors) and returns it as get_data_store does. The endpoint is stored as
    // given: without a scheme, empty for the region's default.
    module.def(
        "register_data_store",
        [](PythonDaemonWrapper& daemon, const std::string& name, const std::string& accessKeyId,
           const std::string& secretKey, const std::string& bucket, const std::string& region,
           const std::string& endpoint, bool useHttps, bool virtualAddressing,
           std::uint32_t urlExpirationMinutes) {
            std::shared_ptr<RSACryptoBase> admin;
            const DataStoreInfo info = Unlocked([&] {
                admin = AdminCrypto(daemon);
                const RSACryptoHelper hub(PublicKey{daemon.GetDaemon().GetHubRsaPublicKey()},
                                          FilespaceVersion::V10);
                EncryptedSecretKey secret =
                    EncryptSecretKey(hub, *admin, SecureString(secretKey.data(), secretKey.size()));
                S3DataStore s3;
                s3.accessKeyId = accessKeyId;
                s3.hubSecretKey = std::move(secret.forHub);
                s3.adminSecretKey = std::move(secret.forAdmins);
                s3.bucketName = bucket;
                s3.region = region;
                s3.endpoint = endpoint;
                s3.urlExpirationMinutes = urlExpirationMinutes;
                s3.useHttps = useHttps ? 1 : 0;
                s3.useVirtualAddressing = virtualAddressing;
                const auto keyStore = LinkedKeyStore(daemon);
                return ClientDataStoresManager(*keyStore).Add(name, DataStore(s3));
            });
            return ToDict(info, *admin);
        },
        py::arg("daemon"), py::arg("name"), py::arg("access_key_id"), py::arg("secret_key"),
        py::arg("bucket"), py::arg("region") = "us-east-1", py::arg("endpoint") = "",
        py::arg("use_https") = false, py::arg("virtual_addressing") = false,
        py::arg("url_expiration_minutes") = 10080);
    // The registry's record of that name as a dict, None when there is none.
    module.def("get_data_store", [](PythonDaemonWrapper& daemon, const std::string& name) {
        std::shared_ptr<RSACryptoBase> admin;
        const std::optional<DataStoreInfo> info = Unlocked([&] {
            admin = AdminCrypto(daemon);
            const auto keyStore = LinkedKeyStore(daemon);
            return ClientDataStoresManager(*keyStore).Get(name);
        });
        return info ? py::object(ToDict(*info, *admin)) : py::object(py::none());
    });
}
