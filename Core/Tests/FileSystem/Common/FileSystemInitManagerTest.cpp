#include "FileSystem/Common/FileSystemInitManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/LogCapture.h"
#include "FileSystem/Common/InitSettingsFixture.h"

#include <boost/uuid/string_generator.hpp>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace FileSystemInitManagerTestLocal {

using Params = FileSystemInitParams;

// Keeps what the manager hands it; throws `failure` from Init and ChangeParams when set.
class RecordingInitializer : public FileSystemInitializer
{
public:
    std::shared_ptr<UserCryptoConfig> Init(ActorRef, const FileSystemInitParams& params) override
    {
        calls.push_back("Init");
        received = params;
        if (failure)
        {
            std::rethrow_exception(failure);
        }
        return nullptr;
    }

    void ChangeParams(const FileSystemInitParams& params, ActorRef,
                      FilespaceVersion version) override
    {
        calls.push_back("ChangeParams");
        received = params;
        receivedVersion = version;
        if (failure)
        {
            std::rethrow_exception(failure);
        }
    }

    void ValidateObjectStoreCredentials(const ObjectStoreCredentials&) override
    {
        calls.push_back("ValidateObjectStoreCredentials");
    }

    void StoreObjectStoreCredentials(const ObjectStoreCredentials&) override
    {
        calls.push_back("StoreObjectStoreCredentials");
    }

    FileSystemInitInfo GetInfo() const override { return info; }

    std::vector<std::string> calls;
    Params received;
    std::optional<FilespaceVersion> receivedVersion;
    std::exception_ptr failure;
    FileSystemInitInfo info;
};

// The manager with its "ram" initializer replaced by a recording one, so that its own checks,
// routing and completion of parameters show apart from what the sequences do.
class RecordingManager : public FileSystemInitManager
{
public:
    RecordingManager(const ActorRef& configManager, FilespaceVersion version)
        : FileSystemInitManager(nullptr, configManager, boost::uuids::uuid{}, version)
    {
        auto owned = std::make_unique<RecordingInitializer>();
        recorder = owned.get();
        initializers["ram"] = std::move(owned);
    }

    RecordingInitializer* recorder = nullptr;
};

// A configuration manager with the filespace's settings and the initializers' tuning, and an
// actor from which the manager's blocking calls are made.
class FileSystemInitManagerTest : public InitSettingsFixture
{
protected:
    void Store(Params params, FilespaceVersion version = FilespaceVersion(6))
    {
        Run([&] { FileSystemInitHelper::StoreInitParams(managerRef, &params, version); });
    }

    // The type name and plain message of what the action threw; empty when it returned.
    template <typename Action>
    std::pair<std::string, std::string> Failure(Action action)
    {
        try
        {
            Run(action);
        }
        catch (const InitException& error)
        {
            return {"InitException", dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()};
        }
        catch (const InternalErrorException& error)
        {
            return {"InternalErrorException",
                    dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()};
        }
        catch (const InvalidArgumentException& error)
        {
            return {"InvalidArgumentException",
                    dynamic_cast<const ExceptionWrapperBase&>(error).GetWhat()};
        }
        return {};
    }
};

const InvalidStateException& ThrownObject(const std::exception_ptr& failure)
{
    try
    {
        std::rethrow_exception(failure);
    }
    catch (const InvalidStateException& error)
    {
        return error;
    }
}

const Params Encrypted{{"encryptionMode", "encrypted"}, {"password", "root-password"}};

Params With(Params params, const Params& more)
{
    for (const auto& [key, value] : more)
    {
        params[key] = value;
    }
    return params;
}

} // namespace FileSystemInitManagerTestLocal

using FileSystemInitManagerTestLocal::FileSystemInitManagerTest;

// Each refusal before the initializer: its exception and text, no initializer call, nothing
// written, and the "Cannot initialize" line only where the initializer's run failed.
TEST_F(FileSystemInitManagerTest, InitRefusesInTheOrderOfItsChecks)
{
    using namespace FileSystemInitManagerTestLocal;
    const Params ram = With(Encrypted, {{"objectStore", "ram"}, {"filespaceVersion", "6"}});
    struct Row
    {
        const char* name;
        std::optional<std::string> storedType;
        std::uint16_t version;
        Params params;
        std::string type;
        std::string message;
        bool reachesInitializer;
        bool logsFailure;
    };
    const Row rows[] = {
        {"already initialized, no type given", "ram", 6, Encrypted, "InitException",
         "Cannot initialize the filespace: it's already initialized", false, false},
        {"another type stored", "s3", 6, ram, "InitException",
         "Cannot initialize the filespace: it's already initialized", false, false},
        {"no type", std::nullopt, 6, Encrypted, "InternalErrorException",
         "Missing type of object store (in init params)", false, false},
        {"upper case", std::nullopt, 6, With(ram, {{"objectStore", "S3"}}),
         "InternalErrorException", "Cannot find initializer for object store S3", false, false},
        {"empty type", std::nullopt, 6, With(ram, {{"objectStore", ""}}), "InternalErrorException",
         "Cannot find initializer for object store ", false, false},
        {"version 8", std::nullopt, 8, ram, "InitException",
         "Cannot initialize V7 filespaces with the daemon.", false, false},
        {"version 7", std::nullopt, 7, With(ram, {{"filespaceVersion", "7"}}), "InitException",
         "Cannot initialize V7 filespaces with the daemon.", false, false},
        // A version 6 client must not lay out a filespace the parameters call another version.
        {"default version on a V6 client", std::nullopt, 6,
         With(Encrypted, {{"objectStore", "ram"}}), "InvalidArgumentException",
         "Invalid filespace version 10", false, true},
        {"version 10 on a V6 client", std::nullopt, 6, With(ram, {{"filespaceVersion", "10"}}),
         "InvalidArgumentException", "Invalid filespace version 10", false, true},
        {"version 6 in other words", std::nullopt, 6, With(ram, {{"filespaceVersion", " +6"}}), "",
         "", true, false},
        {"not encrypted", std::nullopt, 6, With(ram, {{"encryptionMode", "none"}}),
         "InvalidArgumentException", "Encryption is required for all filespace versions", false,
         true},
        {"version 6 passes", std::nullopt, 6, ram, "", "", true, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Call(&ConfigManagerBase::DeleteGlobalConfig,
             std::vector<std::string>{"FilespaceConfig.objectStore"},
             ConfigManagerBase::CallerKind::Internal);
        if (row.storedType)
        {
            Store({{"objectStore", *row.storedType}});
        }
        RecordingManager manager(managerRef, FilespaceVersion(row.version));
        LogCapture log("FileSystemInitManager");
        const auto [type, message] = Failure([&] { manager.Init({}, row.params); });
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(message, row.message);
        EXPECT_EQ(manager.recorder->calls.size(), row.reachesInitializer ? 1u : 0u);
        EXPECT_EQ(Stored("FilespaceConfig", "objectStore"), row.storedType);
        EXPECT_EQ(log.Count(LogLevel::Info, "Initializing the filespace..."), 1u);
        EXPECT_EQ(log.Contains(LogLevel::Error, "Cannot initialize the filespace: " + row.message),
                  row.logsFailure);
        if (row.message == "Cannot initialize the filespace: it's already initialized")
        {
            EXPECT_EQ(log.Count(LogLevel::Error, row.message), 1u);
        }
    }
}

TEST_F(FileSystemInitManagerTest, InitWithoutPasswordWarnsOnceAndGoesOn)
{
    using namespace FileSystemInitManagerTestLocal;
    const Params base{
        {"encryptionMode", "encrypted"}, {"objectStore", "ram"}, {"filespaceVersion", "6"}};
    const char* const warning = "No password provided, initializing without encryption!";
    for (const auto& [params, warnings] : std::vector<std::pair<Params, std::size_t>>{
             {base, 1}, {With(base, {{"password", ""}}), 1}, {With(base, {{"password", "pw"}}), 0}})
    {
        RecordingManager manager(managerRef, FilespaceVersion(6));
        LogCapture log("FileSystemInitManager");
        Run([&] { manager.Init({}, params); });
        EXPECT_EQ(log.Count(LogLevel::Warning, warning), warnings);
        EXPECT_EQ(manager.recorder->calls, std::vector<std::string>{"Init"});
        EXPECT_EQ(manager.recorder->received, params) << "passed on unchanged";
    }
}

// The initializer's exception reaches the caller as it was thrown, after one error line.
TEST_F(FileSystemInitManagerTest, AnInitializerFailureIsLoggedAndRethrownUnchanged)
{
    using namespace FileSystemInitManagerTestLocal;
    RecordingManager manager(managerRef, FilespaceVersion(6));
    try
    {
        THROW_EXCEPTION(InvalidStateException("the sequence failed"));
    }
    catch (...)
    {
        manager.recorder->failure = std::current_exception();
    }
    LogCapture log("FileSystemInitManager");
    const Params params = With(Encrypted, {{"objectStore", "ram"}, {"filespaceVersion", "6"}});
    // The same object: a copy or a rewrapped one would not be the stored exception.
    const auto same = [&](const std::function<void()>& action) {
        try
        {
            Run(action);
        }
        catch (const InvalidStateException& error)
        {
            return &error == &ThrownObject(manager.recorder->failure);
        }
        return false;
    };
    EXPECT_TRUE(same([&] { manager.Init({}, params); }));
    EXPECT_EQ(log.Count(LogLevel::Error, "Cannot initialize the filespace: the sequence failed"),
              1u);

    Store({{"objectStore", "ram"}});
    EXPECT_TRUE(same([&] { manager.ChangeParams({{"password", "pw"}}, {}); }));
    EXPECT_EQ(log.Count(LogLevel::Error, "Change filespace parameters failed: the sequence failed"),
              1u);
}

// The caller's values win; the stored texts fill the gaps (empty ones too); a set flag comes as
// "true" only when the caller did not name it; the client's version goes along.
TEST_F(FileSystemInitManagerTest, ChangeParamsFillsOnlyTheGapsFromTheStoredDescription)
{
    using namespace FileSystemInitManagerTestLocal;
    Store({{"objectStore", "ram"}});
    RecordingManager manager(managerRef, FilespaceVersion(6));
    FileSystemInitInfo stored;
    stored.provider = "Acme";
    stored.region = "eu-1";
    stored.protocol = "https";
    stored.bucketName = "zt-bucket";
    stored.virtualAddressing = true;
    struct Row
    {
        const char* name;
        bool locationConstraint;
        Params given;
        Params expected;
    };
    const Params filled{
        {"provider", "Acme"},          {"region", "eu-1"},          {"endpoint", ""},
        {"protocol", "https"},         {"bucketName", "zt-bucket"}, {"objectPrefix", ""},
        {"virtualAddressing", "true"}, {"password", "pw"}};
    const Row rows[] = {
        {"nothing given", false, {{"password", "pw"}}, filled},
        {"region given",
         false,
         {{"password", "pw"}, {"region", "us-2"}},
         With(filled, {{"region", "us-2"}})},
        {"empty region given",
         false,
         {{"password", "pw"}, {"region", ""}},
         With(filled, {{"region", ""}})},
        {"flag given off",
         true,
         {{"password", "pw"}, {"virtualAddressing", "false"}},
         With(filled, {{"virtualAddressing", "false"}, {"locationConstraint", "true"}})},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        stored.locationConstraint = row.locationConstraint;
        manager.recorder->info = stored;
        LogCapture log("FileSystemInitManager");
        Run([&] { manager.ChangeParams(row.given, {}); });
        EXPECT_EQ(manager.recorder->received, row.expected);
        EXPECT_EQ(manager.recorder->receivedVersion, FilespaceVersion(6));
        EXPECT_EQ(log.Count(LogLevel::Info, "Changing filespace parameters..."), 1u);
    }
    // Flags that are off add nothing.
    manager.recorder->info = FileSystemInitInfo{};
    Run([&] { manager.ChangeParams({}, {}); });
    EXPECT_EQ(manager.recorder->received.count("virtualAddressing"), 0u);
    EXPECT_EQ(manager.recorder->received.count("locationConstraint"), 0u);
}

// Without a stored type: the description is the default record and the two changes are refused
// before any initializer runs; with a type nobody serves, each operation names its own failure.
TEST_F(FileSystemInitManagerTest, OperationsOnAnUninitialisedOrUnknownFilespace)
{
    using namespace FileSystemInitManagerTestLocal;
    RecordingManager manager(managerRef, FilespaceVersion(6));
    manager.recorder->info.objectStore = "never asked";
    FileSystemInitInfo info;
    Run([&] { info = manager.GetInfo(); });
    EXPECT_EQ(info.objectStore, "");
    EXPECT_FALSE(info.initialized);
    EXPECT_EQ(info.blockSize, 0u);
    EXPECT_EQ(info.filespaceVersion, FilespaceVersion(0));

    const std::string uninitialised = "Filespace must be initialized in order to change parameters";
    {
        LogCapture log("FileSystemInitManager");
        EXPECT_EQ(Failure([&] {
                      manager.ChangeParams({{"password", "pw"}}, {});
                  }),
                  std::make_pair(std::string("InitException"), uninitialised));
        EXPECT_EQ(Failure([&] {
                      manager.StoreObjectStoreCredentials({"AK", "SK"});
                  }),
                  std::make_pair(std::string("InitException"), uninitialised));
        EXPECT_EQ(log.Count(LogLevel::Error, uninitialised), 2u);
    }
    EXPECT_TRUE(manager.recorder->calls.empty());

    Store({{"objectStore", "tape"}});
    const std::string unknown = "Unknown type of object store";
    EXPECT_EQ(Failure([&] { manager.GetInfo(); }),
              std::make_pair(std::string("InternalErrorException"), unknown));
    EXPECT_EQ(Failure([&] { manager.ChangeParams({}, {}); }),
              std::make_pair(std::string("InternalErrorException"), unknown));
    EXPECT_EQ(Failure([&] {
                  manager.StoreObjectStoreCredentials({"AK", "SK"});
              }),
              std::make_pair(std::string("InternalErrorException"),
                             std::string("Cannot find initializer for object store tape")));
    EXPECT_TRUE(manager.recorder->calls.empty());
    EXPECT_EQ(Stored("FilespaceConfig", "accessKeyId"), std::nullopt);
}

// The manager's own table: an in-memory filespace is described and takes new credentials through
// the in-memory initializer.
TEST_F(FileSystemInitManagerTest, AnInMemoryFilespaceReachesTheInMemoryInitializer)
{
    using namespace FileSystemInitManagerTestLocal;
    Store({{"objectStore", "ram"}, {"blockSize", "128"}});
    FileSystemInitManager manager(nullptr, managerRef, boost::uuids::uuid{}, FilespaceVersion(6));
    Run([&] {
        const FileSystemInitInfo info = manager.GetInfo();
        EXPECT_EQ(info.objectStore, "in-memory");
        EXPECT_TRUE(info.initialized);
        EXPECT_EQ(info.blockSize, 131072u);
        EXPECT_EQ(info.filespaceVersion, FilespaceVersion(6));
        EXPECT_EQ(FileSystemInitHelper::GetReconfigureSequence(managerRef), 0u);
        manager.StoreObjectStoreCredentials({"AKID-new", "secret-new"});
        EXPECT_EQ(FileSystemInitHelper::GetReconfigureSequence(managerRef), 1u);
    });
    EXPECT_EQ(Stored("FilespaceConfig", "accessKeyId"), "AKID-new");
    EXPECT_EQ(Stored("FilespaceConfig", "secretKey"), "secret-new");
}
