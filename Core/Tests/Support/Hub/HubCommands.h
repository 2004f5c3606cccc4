#pragma once

// The stand-in hub's command language, one command a line, as its process reads them from
// standard input; each is answered by one line: "OK", "ERR <text>" or one JSON object.
//
//     <rule line>            adds a fault rule (HubFaults.h)                          OK
//     clear [<target>]       removes the rules of the target, or all                  OK
//     faults                 the rules                            {"faults":["<rule line>",...]}
//     counters               HubCounters::ToJson                                      {...}
//     sessions               {"sessions":N}
//     expire-sessions        forgets every session (their tokens are refused)         OK
//     stop | restart         takes the services down, brings them up                  OK
//     disconnect             closes every connection, keeps listening                 OK
//     pause <ms>             closes every connection, reads nothing for that long     OK
//     close-after <frames>   closes the first connection that reads that many more    OK
//                            frames, right after the last of them (HubListener.h)
//     rendezvous-endpoints <list>                                                     OK
//                            sets the data endpoints of the hub's own registration at
//                            "RendezvousService" (commas or blanks between; none: empty)
//     counter <name> <value> sets the atomic counter (HubAtomicCounterService.h)      OK
//     epoch-reset [<node>]   sets E[n] of the node, or of every node, to 0            OK
//                            (HubEpochService.h)
//     kill-node <node>       lapses the node's key-range lock claims now and drops    OK
//                            its client locks of files (HubKeyRangeLockService.h,
//                            HubFileLocks.h)
//     hold-lock <node> <file>[<first>,<last>] <type>                                  OK
//                            the node holds the client lock of the file (or range)
//                            at the type 1-5, whatever others hold (HubFileLocks.h)
//     hold-lock <node> keys <begin> <end> <type>                                      OK
//                            the node holds a claim of type 1-5 at "KeyRangeLockingService"
//                            on the range of the two tuples (text form), whatever others
//                            hold; kill-node releases it (HubKeyRangeLockService.h)
//     contend <file>         marks the file contended for every node holding a lock   OK
//                            on it, as a refused "LockFiles" would
//     clock <offset ms>      sets the offset of the clock "TimeSyncService" answers   OK
//     write-as <node> <key> <value>                                                   OK
//                            the node's phantom client store puts the text key and
//                            value and pushes them to the hub's store (HubKeyStore.h)
//     gc                     the hub's GC time passes every client: stale metadata    OK
//     dump [<key space>]     the hub's records of the space (1: file-system data)     {...}
//   On key stack 1 (a version-3 filespace) these three act on the version-3 store
//   (HubKeyStoreV3.h): write-as puts (uint8 1, key) -> (value) as one transaction of the
//   node's phantom; "gc <retention ms>" runs one collector iteration now with that retention
//   (a deletion goes once a marker saved after it, by an earlier gc, is that old); "dump
//   [<key space>]" prints the live records and the version index, all or of one key space.
//     version [<a.b.c>]      sets or shows the program version "GetVersion" answers   OK|{...}
//     key-stack [<n>]        sets or shows the key stack "GetVersion" answers         OK|{...}
//     quit                   ends the process                                         OK
//
// A connection command that the hub cannot carry out (one that does not listen) is answered with
// ERR.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class TestHub;

namespace HubTest {

// What the connection commands reach; a hub that does not listen has none.
struct HubConnectionControl
{
    std::function<void()> disconnect;
    std::function<void(std::int64_t ms)> pause;
    std::function<void(std::uint64_t frames)> closeAfter;
};

class HubCommands
{
public:
    HubCommands(TestHub& hub, HubConnectionControl connections = {});

    // The reply line to the command line (without line ends). Never throws for a bad command.
    std::string Execute(std::string_view line);

    // Whether "quit" was given.
    bool QuitRequested() const { return m_quit; }

private:
    std::string Run(std::string_view line);

    TestHub& m_hub;
    HubConnectionControl m_connections;
    bool m_quit = false;
};

} // namespace HubTest
