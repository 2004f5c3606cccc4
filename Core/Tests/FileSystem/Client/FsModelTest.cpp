/*
 * Runs random file operations from several clients at once against one file system actor and
 * compares each outcome, and in the end each file, with a map kept in memory. For every pairing of
 * version and seed the test builds a new world, gives each Client a fiber of its own, lets all of
 * them finish Run and only then sends Verify. Within a client, each operation draws its arguments,
 * calls the actor, checks the outcome against the map as it was before the call, and then applies
 * the same change to the map. This order has to be kept, since the map predicts the outcome.
 */
#include "Actors/CallActor.h"
#include "FileSystem/Client/FsOpenTestSupport.h"
#include "Support/Actors/ScriptedActor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace FsModelTestLocal {

using FsOpenTest::FsOpenWorld;
using FsOpenTest::Locking;
using FsOpenTest::NoLocking;
using FsOpenTest::Outcome;
using path = boost::filesystem::path;

// These texts are compared with what Outcome returns, which is "ok" for a call that succeeded and
// the exception's message for one that threw.
const char* const Missing = "The path is invalid.";
const char* const Taken = "There is a file already present.";

// One client on a fiber of its own, calling the file system as the Python layer does and
// keeping what its files must hold: a name map of byte strings. Each client works on names of
// its own, in its own directory and in the directory all clients share, so the clients'
// operations interleave inside the actor while every client's reference stays exact.
class Client
{
public:
    Client(ActorRef fileSystem, int number, std::uint32_t seed,
           KeyRangeLocking::LockType createLock)
        : fileSystem(std::move(fileSystem))
        , random(seed)
        , createLock(createLock)
    {
        // Client 2, for example, works on "c2/a", "c2/b.txt", "c2/c", "shared/2-d" and
        // "shared/2-e.dat". The directories "c2" and "shared" must exist before Run, and the test
        // creates them.
        const std::string own = "c" + std::to_string(number) + "/";
        const std::string shared = "shared/" + std::to_string(number) + "-";
        names = {own + "a", own + "b.txt", own + "c", shared + "d", shared + "e.dat"};
    }

    // Runs `steps` random operations, each checked against the reference at once.
    void Run(int steps)
    {
        for (int step = 0; step < steps; ++step)
        {
            // Weighted towards making and filling files, so that most steps find one.
            switch (Below(9))
            {
            case 0:
            case 1:
                Create(Name());
                break;
            case 2:
            case 3:
                // Below(3) gives 0, 1 or 2, so two writes in three may create a missing file, and
                // the third has to fail if the file is not there.
                WriteThrough(Name(), Below(3) != 0);
                break;
            case 4:
            case 5:
                Read(Name());
                break;
            case 6:
                Resize(Name(), Below(9000));
                break;
            case 7:
                Move(Name(), Name(), Below(2) == 0);
                break;
            default:
                Delete(Name());
                break;
            }
        }
    }

    // Every name exists exactly when the reference holds it, with the reference's bytes.
    void Verify()
    {
        for (const std::string& name : names)
        {
            SCOPED_TRACE(name);
            const auto file = files.find(name);
            EXPECT_EQ(Call(&FileSystem::FileExists, path(name)), file != files.end());
            if (file != files.end())
            {
                EXPECT_EQ(Call(&FileSystem::GetEntry, path(name), GetFlags::Type{0}).size,
                          file->second.size());
                // Asks for 10 bytes more than the reference holds, so that surplus bytes at the
                // end of the file would show up as a difference.
                EXPECT_EQ(ReadAll(name, 0, file->second.size() + 10), file->second);
            }
        }
    }

    const std::vector<std::string>& Trace() const { return trace; }

private:
    template <typename Method, typename... Args>
    typename MethodTraits<Method>::Result Call(Method method, Args&&... args)
    {
        return CallActor(0, fileSystem, method, std::forward<Args>(args)...);
    }

    // Gives a number from 0 to bound - 1, both included. The bound must be at least 1, since 0
    // would wrap round to the whole 64-bit range.
    std::uint64_t Below(std::uint64_t bound)
    {
        return std::uniform_int_distribution<std::uint64_t>(0, bound - 1)(random);
    }
    const std::string& Name() { return names[Below(names.size())]; }
    bool Has(const std::string& name) const { return files.count(name) != 0; }

    // The step is written to the trace before it is checked, so a failing step appears there too.
    // The check does not end the run, and later steps still follow.
    void Expect(const std::string& what, const std::string& outcome, const std::string& expected)
    {
        trace.push_back(what + " -> " + outcome);
        EXPECT_EQ(outcome, expected) << what;
    }

    void Create(const std::string& name)
    {
        // The handle is closed inside the same callable, so an error while closing also counts as
        // the outcome of the step.
        const std::string outcome = Outcome([&] {
            // Half of them under the parent's lock, locking the new file.
            const FileHandle handle = Call(&FileSystem::Create, path(name),
                                           Below(2) == 0 ? NoLocking() : Locking(createLock, true));
            Call(&FileSystem::Close, handle);
        });
        Expect("create " + name, outcome, Has(name) ? Taken : "ok");
        // Adds an empty file for a new name and leaves an existing one alone, which matches a
        // create refused because the name was taken.
        files.emplace(name, std::string());
    }

    // Opens (creating a missing file when asked), writes a random run of bytes and closes.
    void WriteThrough(const std::string& name, bool createIfMissing)
    {
        // The run starts at 0 to 5999 and is 0 to 4999 bytes long, so writes overlap old data,
        // leave gaps behind the end or carry nothing.
        const std::uint64_t offset = Below(6000);
        const std::string data(Below(5000), static_cast<char>('A' + Below(26)));
        const std::string outcome = Outcome([&] {
            const FileHandle handle =
                Call(&FileSystem::Open, path(name),
                     DesiredAccess::Type(DesiredAccess::Read | DesiredAccess::Write), NoLocking(),
                     createIfMissing);
            Call(&FileSystem::Write, FileContext(handle), MemRange(data.data(), data.size()),
                 offset);
            Call(&FileSystem::Close, handle);
        });
        // Has must still describe the state before the write here, so this check stays ahead of
        // the map access below, which adds a missing name.
        Expect("write " + std::to_string(data.size()) + " at " + std::to_string(offset) + " to " +
                   name + (createIfMissing ? " (create)" : ""),
               outcome, Has(name) || createIfMissing ? "ok" : Missing);
        if (Has(name) || createIfMissing)
        {
            std::string& bytes = files[name];
            // A write past the end fills the gap with zeros: 50 bytes at 300 into a file of 100
            // give 350 bytes, with zeros from 100 to 299. An empty write at 300 also extends that
            // file, to 300 bytes.
            if (bytes.size() < offset + data.size())
            {
                bytes.resize(offset + data.size(), '\0');
            }
            std::copy(data.begin(), data.end(),
                      bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        }
    }

    // Throws for a missing file, because the open does not create one. Read calls it inside
    // Outcome for that reason.
    std::string ReadAll(const std::string& name, std::uint64_t offset, std::size_t length)
    {
        const FileHandle handle =
            Call(&FileSystem::Open, path(name), DesiredAccess::Type(DesiredAccess::Read),
                 NoLocking(), false);
        std::string data(length, '\0');
        BasicMutableBuffer buffer(data.data(), data.size());
        // The buffer points into data, so the string must not change size until the read is done.
        // It is then cut to the number of bytes delivered.
        data.resize(Call(&FileSystem::Read, FileContext(handle), &buffer, offset));
        Call(&FileSystem::Close, handle);
        return data;
    }

    void Read(const std::string& name)
    {
        const std::uint64_t offset = Below(7000);
        const std::size_t length = Below(5000);
        std::string read;
        const std::string outcome = Outcome([&] { read = ReadAll(name, offset, length); });
        Expect("read " + std::to_string(length) + " at " + std::to_string(offset) + " of " + name,
               outcome, Has(name) ? "ok" : Missing);
        if (Has(name))
        {
            // Reading at or past the end is expected to succeed with no bytes, and the test for it
            // also keeps substr from throwing. Otherwise the read stops at the end: 50 bytes at 80
            // from a file of 100 give 20.
            const std::string& bytes = files[name];
            EXPECT_EQ(read, offset >= bytes.size() ? std::string() : bytes.substr(offset, length))
                << name << " at " << offset;
        }
    }

    void Resize(const std::string& name, std::uint64_t size)
    {
        const std::string outcome =
            Outcome([&] { Call(&FileSystem::SetEndOfFile, path(name), size); });
        Expect("resize " + name + " to " + std::to_string(size), outcome,
               Has(name) ? "ok" : Missing);
        if (Has(name))
        {
            // Shrinking drops the tail for good: growing the file again later must show zeros
            // there, not the old bytes.
            files[name].resize(size, '\0');
        }
    }

    void Move(const std::string& source, const std::string& destination, bool overwrite)
    {
        // Moving a file onto itself is left out, since the update below would copy the entry to
        // itself and then erase it.
        if (source == destination)
        {
            return;
        }
        const std::string outcome =
            Outcome([&] { Call(&FileSystem::Move, path(source), path(destination), overwrite); });
        // The order matters when both conditions hold: a missing source is reported even if the
        // destination is taken as well.
        const char* expected = !Has(source)                     ? Missing
                               : Has(destination) && !overwrite ? Taken
                                                                : "ok";
        Expect("move " + source + " to " + destination + (overwrite ? " (overwrite)" : ""), outcome,
               expected);
        if (std::string(expected) == "ok")
        {
            // An overwritten destination loses its old bytes completely, and the source name
            // becomes free for later steps.
            files[destination] = files[source];
            files.erase(source);
        }
    }

    void Delete(const std::string& name)
    {
        const std::string outcome = Outcome([&] { Call(&FileSystem::Delete, path(name)); });
        Expect("delete " + name, outcome, Has(name) ? "ok" : Missing);
        files.erase(name);
    }

    ActorRef fileSystem;
    std::mt19937 random;
    KeyRangeLocking::LockType createLock;
    std::vector<std::string> names;
    // A name is a key here exactly while its file should exist. An empty file is a key with an
    // empty string, so presence has to be tested with Has and not by the content.
    std::map<std::string, std::string> files;
    std::vector<std::string> trace;
};

TEST(FsModelTest, InterleavedClientsKeepEveryFileAsTheirReferenceSaysItIs)
{
    constexpr int clientCount = 4;
    constexpr int steps = 80;
    struct Version
    {
        FilespaceVersion version;
        // The lock a locked create takes on the new file. From filespace version 11 on the
        // file system cannot list a file's lockable siblings by its file id yet, which the
        // ordinary file lock asks for: there the locked creates hold only the parent's lock.
        KeyRangeLocking::LockType createLock;
    };
    for (const Version& version :
         {Version{FilespaceVersion::V10, KeyRangeLocking::LockType::Exclusive},
          Version{FilespaceVersion::V11, KeyRangeLocking::LockType::Nil}})
    {
        for (const std::uint32_t seed : {1u, 29u, 4242u})
        {
            SCOPED_TRACE("version " + version.version.ToString() + ", seed " +
                         std::to_string(seed));
            FsActorTest::FsActorWorldOptions options = FsOpenWorld::Options();
            options.version = version.version;
            FsOpenWorld w(options);
            ASSERT_TRUE(w.Start());
            w.Call(&FileSystem::CreateDir, path("shared"));
            std::vector<Client> clients;
            std::vector<ActorRef> fibers;
            for (int number = 0; number < clientCount; ++number)
            {
                w.Call(&FileSystem::CreateDir, path("c" + std::to_string(number)));
                // Gives every client a random sequence of its own: seed 29 leads to 29000 to
                // 29003.
                clients.emplace_back(w.w.world.actor, number,
                                     seed * 1000 + static_cast<std::uint32_t>(number),
                                     version.createLock);
                fibers.push_back(w.w.world.system.CreateActorOf(
                    w.w.world.system.GetDefaultDispatcher(), "Client" + std::to_string(number),
                    [] { return std::make_unique<ScriptedActor>(); }));
            }
            w.w.world.system.RunUntilIdle();

            // All clients are started before any runs, so that their calls interleave.
            std::vector<std::future<void>> runs;
            for (int number = 0; number < clientCount; ++number)
            {
                // The scripts hold references into clients, which is possible only because the
                // vector is complete by now. Adding another client could move the elements.
                runs.push_back(ActorsTest::SendScript(
                    fibers[number], [&client = clients[number]] { client.Run(steps); }));
            }
            w.w.world.system.RunUntilIdle();
            for (std::future<void>& run : runs)
            {
                // With the system idle, a run that is not ready would never finish, and get would
                // block forever. Once it is ready, get passes on an exception the script threw.
                ASSERT_EQ(run.wait_for(std::chrono::seconds(0)), std::future_status::ready);
                run.get();
            }

            std::vector<std::future<void>> checks;
            for (int number = 0; number < clientCount; ++number)
            {
                checks.push_back(ActorsTest::SendScript(
                    fibers[number], [&client = clients[number]] { client.Verify(); }));
            }
            w.w.world.system.RunUntilIdle();
            for (std::future<void>& check : checks)
            {
                check.get();
            }
            // Lists the steps client by client, not in the order in which they interleaved. The
            // return ends the test, so the remaining seeds and versions are not run after a
            // failure.
            if (HasFailure())
            {
                std::string traces;
                for (std::size_t number = 0; number < clients.size(); ++number)
                {
                    for (const std::string& line : clients[number].Trace())
                    {
                        traces += "client " + std::to_string(number) + ": " + line + "\n";
                    }
                }
                ADD_FAILURE() << "What the clients did:\n" << traces;
                return;
            }
            // Stops the fibers while the clients and the world they used still exist, as both go
            // away at the end of this pass.
            for (const ActorRef& fiber : fibers)
            {
                w.w.world.system.StopActor(fiber, 10);
            }
        }
    }
}

} // namespace FsModelTestLocal
