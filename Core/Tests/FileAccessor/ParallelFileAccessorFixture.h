#pragma once

#include "FileAccessor/AsyncFileAccessor.h"
#include "FileAccessor/FileAccessorTestSupport.h"
#include "Support/Actors/ScriptedActor.h"
#include "Support/Actors/TestActorSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// A closed asynchronous accessor over a fresh file `path`, and a client actor that runs scripts
// which await its requests.
class ParallelFileAccessorTest : public ::testing::Test
{
protected:
    ParallelFileAccessorTest()
    {
        client = system.CreateActorOf(system.GetDefaultDispatcher(), "Client",
                                      [] { return std::make_unique<ScriptedActor>(); });
        system.RunUntilIdle();
        path = folder.File("data");
        accessor->Create(path);
    }

    ~ParallelFileAccessorTest() override { accessor->Close(); }

    // Runs the script on the client and the actors until it has finished; completions arrive
    // from the accessor's pool threads meanwhile.
    void RunScript(std::function<void(ResumableActor&)> script)
    {
        bool finished = false;
        client->Tell(std::make_unique<ScriptMessage>([&finished, script](ResumableActor& self) {
                         script(self);
                         finished = true;
                     }),
                     nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!finished && std::chrono::steady_clock::now() < deadline)
        {
            system.RunUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(finished) << "the script did not finish";
    }

    TestActorSystem system;
    ActorRef client;
    ScopedTempFolder folder;
    std::string path;
    std::unique_ptr<AsyncFileAccessor> accessor = CreateAsyncFileAccessor();
};
