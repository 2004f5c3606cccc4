#pragma once

// Nodes A and B of the stand-in hub world whose file-system actors keep their file records in
// one in-memory file store, A's: an entry one node made is whole on the other once that node's
// client store has pulled it, as on nodes whose file data lives with the filespace. Each node
// keeps its own client store, session, configuration manager and locking client.
//
//     AuditTest::SharedFileStoreNodes world;
//     world.Synchronize(world.A());
//     world.Synchronize(world.B());   // B opens what A wrote

#include "FileSystem/Locking/TwoFsNodesWorld.h"

namespace AuditTest {

class SharedFileStoreNodes : public LockingClientTest::TwoFsNodesWorld
{
public:
    SharedFileStoreNodes()
    {
        // B's actor has served nothing yet: from here on it reads and writes A's store. What its
        // start told its own store (the prefetch and cache switches) the in-memory store ignores.
        LockingClientTest::FsNode& b = B();
        const ActorRef shared = A().fs.fileStore;
        b.fs.Inside(
            [&shared](FsActorTest::ProbedFileSystemActor& actor) { actor.fileStore = shared; });
        b.fs.fileStore = shared;
    }
};

} // namespace AuditTest
