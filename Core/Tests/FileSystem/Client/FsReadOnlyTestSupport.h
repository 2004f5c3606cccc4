#pragma once

// The read-write and the read-only file-system actor with the members the access-mode, read-only
// and callback tests look at opened, for FsActorWorld::Start<Actor> and InsideAs<Actor>.

#include "FileSystem/Client/ReadOnly/FileSystemAccessModeHelper.h"
#include "FileSystem/Client/ReadOnly/FileSystemReadOnlyStub.h"
#include "Support/FileSystem/FsActorWorld.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace FsReadOnlyTest {

template <typename Base>
class Opened : public Base
{
public:
    using Base::Base;

    void RunInside(std::function<void()> work) override { work(); }

    using FileSystemActor::accessModeHelper;
    using FileSystemActor::BuildDataStreamReader;
    using FileSystemActor::BuildDataStreamWriter;
    using FileSystemActor::CreateDataStream;
    using FileSystemActor::CreateEntryRecord;
    using FileSystemActor::DoCreateItem;
    using FileSystemActor::GetDataStreamPath;
    using FileSystemActor::GetDataStreamSize;
    using FileSystemActor::ReadDataStream;
    using FileSystemActor::WriteDataStream;

    // Termination requests go to `reasons` instead of ending the process.
    void RecordTerminations(std::vector<std::string>* reasons)
    {
        accessModeHelper->SetTerminationStep(
            [reasons](const std::string& reason) { reasons->push_back(reason); });
    }
};

using ReadWriteActor = Opened<FsActorTest::ProbedFileSystemActor>;
using ReadOnlyActor = Opened<CallableActor<FileSystemReadOnlyActor, FsActorTest::FsActorProbe>>;

// FsActorWorld::Inside on an actor started as Actor.
template <typename Actor, typename Work>
auto InsideAs(FsActorTest::FsActorWorld& world, Work work, MessagePriority priority = 0)
{
    return world.Inside<Work, Actor>(std::move(work), priority);
}

} // namespace FsReadOnlyTest
