#pragma once

// Who listens on a TCP port of this machine's loopback, read from /proc: the kernel's tables of
// sockets (/proc/net/tcp, tcp6) and the descriptors of a process group's members. A port that
// answers a connection says nothing about whose program answers; these do.
//
//     if (OwnerOfLoopbackListener(port, pid) == PortOwner::Group) ... // the peer's own listener

#include <sys/types.h>

#include <cstdint>
#include <vector>

enum class PortOwner
{
    // Nothing listens where a connection to 127.0.0.1:port or [::1]:port would arrive.
    None,
    // Every such listener is a socket of the group's processes.
    Group,
    // At least one is another process's (the group may hold one too, sharing the port).
    Other,
};

// Who listens on the port for connections to 127.0.0.1 or ::1 (wildcard listeners included),
// judged against the processes of the process group `group`. A member whose descriptors cannot be
// read (another user's) counts as holding every listener no readable process holds.
PortOwner OwnerOfLoopbackListener(std::uint16_t port, pid_t group);

// The processes of the process group that have not ended (zombies left out).
std::vector<pid_t> LiveMembersOf(pid_t group);
