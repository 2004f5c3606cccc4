#pragma once

#include "Actors/ActorSystem.h"
#include "Actors/ThreadPoolDispatcher.h"
#include "Common/Time/MonotonicClock.h"
#include "FileSystem/Client/FakeFileSystemActor.h"
#include "FileSystem/Client/FileSystemFacade.h"

#include <memory>
#include <string>

// A facade over the tests' recording "FileSystem" actor on a two-thread actor system, as the
// facade's benchmarks drive it from plain threads.
struct FacadeBenchRig
{
    FacadeBenchRig()
        : system(std::make_unique<ClientDispatcher>(2))
    {
        fileSystem = system.CreateActorOf(system.GetDefaultDispatcher(), "FileSystem", [this] {
            auto actor = std::make_unique<FakeFileSystemActor>();
            fake = actor.get();
            return actor;
        });
        FileSystemAspectsParams params;
        params.fileSystem = fileSystem;
        params.clockFactory = [](const std::string&) { return std::make_unique<MonotonicClock>(); };
        facade = std::make_unique<FileSystemAspects>(params);
    }
    ~FacadeBenchRig()
    {
        facade.reset();
        system.StopActor(fileSystem, 30);
    }

    ActorSystem system;
    FakeFileSystemActor* fake = nullptr;
    ActorRef fileSystem;
    std::unique_ptr<FileSystemAspects> facade;
};
