/*
 * Builds a Python-layer daemon on in-memory filespaces, links one filespace and puts a file system
 * wrapper over the facade that the link yields. The order is fixed: settings, daemon, start,
 * finished link, facade, wrapper; teardown runs from the wrapper back to the daemon.
 */
#pragma once

#include "Zelto/Client/Client.h"
#include "Zelto/DaemonTestWorld.h"
#include "Zelto/Python/zeltorane/PythonDaemon.h"
#include "Zelto/Python/zeltorane/PythonFileSystemWrapper.h"

#include <cstdint>
#include <memory>
#include <string>

namespace ZeltoPythonTest {

// The Python layer's daemon over the world's configuration, with in-memory filespaces; not
// started.
inline std::unique_ptr<PythonDaemon> MakeMemoryPythonDaemon(DaemonTestWorld& world)
{
    world.keys->setBool("memfs", true);
    return std::make_unique<PythonDaemon>(
        world.configuration.get(),
        [&world](const SystemContext& context) {
            // The factory keeps a reference to the world, so the world must outlive the daemon.
            return std::make_unique<Client>(context, world.mountFactory);
        },
        nullptr, world.settingsBuilder, CreateRestfulService, nullptr,
        [](Poco::Util::LayeredConfiguration*) {});
}

// A linked in-memory filespace and a wrapper over its facade.
struct LinkedWorld : DaemonTestWorld
{
    LinkedWorld()
        : DaemonTestWorld("zt-python-fs")
    {
        keys->setBool("ephemeral", true);
        pythonDaemon = MakeMemoryPythonDaemon(*this);
        pythonDaemon->Start();
        LinkToFileSystemParams params;
        params.fileSystemName = "Memory.zelto";
        params.principal.name = "ann";
        params.noMount = true;
        // Waiting on the future rethrows a failed link here and ensures that the facade is read
        // after linking has finished.
        pythonDaemon->LinkToFS(params).get();
        facade = pythonDaemon->GetLinkedInterfaces().fileSystem;
        wrapper = std::make_unique<PythonFileSystemWrapper>(facade);
    }
    ~LinkedWorld()
    {
        wrapper.reset();
        pythonDaemon.reset();
    }

    // A file with exactly these bytes, closed again.
    void MakeFile(const std::string& path, const std::string& bytes)
    {
        const std::uint64_t handle = wrapper->Open(path, "w", "");
        wrapper->Write(handle, bytes, 0);
        wrapper->Close(handle);
    }

    std::unique_ptr<PythonDaemon> pythonDaemon;
    // Not owned: obtained from the daemon's linked interfaces, hence the wrapper over it goes
    // first.
    FileSystem* facade = nullptr;
    std::unique_ptr<PythonFileSystemWrapper> wrapper;
};

} // namespace ZeltoPythonTest
