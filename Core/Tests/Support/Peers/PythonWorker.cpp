/*
 * Runs Python programs by passing them over loopback TCP to one long-lived interpreter and
 * unpacking the framed answer. RunPythonProgram builds the request, takes the mutex, connects to
 * the worker or starts one, and lets Exchange send the request and read until the other end
 * closes. The worker hangs off a global holder, so it outlives single calls, and calls reach it
 * only while holding the mutex. A failed connection is the sign that a new interpreter is needed;
 * a failure later in the exchange is thrown to the caller.
 */
#include "Support/Peers/PythonWorker.h"

#include "Support/Peers/PeerProcess.h"
#include "Support/Peers/ScratchFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace PythonWorkerLocal {

// One program per connection: "<n>\n" and n fields "<length>\n<bytes>" (the program, then its
// arguments); the answer is "<status>\n<length>\n<output>". The interpreter ends when the test
// process that started it is gone, so that a crashed test leaves none behind.
const char* const server = R"(import contextlib, io, os, socket, sys, traceback
try:
    # What the callers import, once: the import is most of what a check costs.
    import boto3, botocore.auth, botocore.awsrequest, botocore.config, botocore.credentials
    import botocore.exceptions, json
except ImportError:
    pass  # the program that needs it fails with Python's own message
parent = os.getppid()
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
listener.settimeout(2)
print(listener.getsockname()[1], flush=True)

def number(stream):
    line = stream.readline()
    if not line.endswith(b"\n"):
        raise EOFError
    return int(line)

def field(stream):
    length = number(stream)
    data = stream.read(length)
    if len(data) != length:
        raise EOFError
    return data.decode("utf-8", "surrogateescape")

def run(program, arguments):
    output = io.StringIO()
    status = 0
    sys.argv = ["-c"] + arguments
    with contextlib.redirect_stdout(output), contextlib.redirect_stderr(output):
        try:
            exec(compile(program, "<string>", "exec"), {"__name__": "__main__"})
        except SystemExit as stop:
            if stop.code is None or isinstance(stop.code, int):
                status = stop.code or 0
            else:
                print(stop.code, file=sys.stderr)
                status = 1
        except BaseException:
            traceback.print_exc()
            status = 1
    return status, output.getvalue().encode("utf-8", "surrogateescape")

while True:
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        if os.getppid() != parent:
            sys.exit(0)
        continue
    connection.settimeout(None)
    with connection, connection.makefile("rb") as stream:
        try:
            fields = [field(stream) for _ in range(number(stream))]
        except (EOFError, ValueError, OSError):
            continue
        if not fields:
            continue
        status, output = run(fields[0], fields[1:])
        try:
            connection.sendall(b"%d\n%d\n" % (status, len(output)) + output)
        except OSError:
            pass
)";

// Members are destroyed in reverse order, so the process goes before the folder that holds its
// log.
struct Worker
{
    ScratchFolder folder;
    std::unique_ptr<PeerProcess> process;
    // The process that created the worker; after a fork the child's own getpid() no longer matches
    // it.
    pid_t owner = ::getpid();

    void Start()
    {
        // The new PeerProcess is built before the assignment destroys the previous one, so a
        // caller replacing a worker stops the old one first.
        process = std::make_unique<PeerProcess>(
            "the Python worker", std::vector<std::string>{"/usr/bin/python3", "-c", server},
            folder.Path() / "worker.log");
        process->Start();
    }
};

// A child forked by a test inherits the worker but must neither stop it nor remove its folder
// when it exits: they are the parent's.
struct WorkerHolder
{
    Worker* worker = nullptr;
    ~WorkerHolder()
    {
        // In a forked child the ids differ and the object is left undeleted, which keeps the
        // destructors of PeerProcess and ScratchFolder from running there.
        if (worker != nullptr && worker->owner == ::getpid())
        {
            delete worker;
        }
    }
};

// Held from the connection attempt to the parsed answer, because two threads could otherwise both
// find the worker gone and replace it under each other.
std::mutex mutex;
WorkerHolder holder;

void AppendField(std::string& request, const std::string& field)
{
    // The size counts bytes, so newlines inside a field need no escaping: "ab\nc" is sent as
    // "4\nab\nc", and an empty field as "0\n".
    request += std::to_string(field.size()) + "\n" + field;
}

// The connection's socket, or -1 when nothing listens on the port.
int Connect(std::uint16_t port)
{
    // SOCK_CLOEXEC keeps the descriptor out of programs that other threads start meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result;
    do
    {
        // A signal that interrupts the wait is not a refusal; treated as one, it would make the
        // caller stop a running worker and start another.
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Leaves `fd` open on every path; closing it is the caller's part. The counts and lengths in the
// request tell the server where it ends, so the sending side need not be shut down before reading.
std::string Exchange(int fd, const std::string& request)
{
    for (std::size_t sent = 0; sent < request.size();)
    {
        // Without MSG_NOSIGNAL, a worker that has closed the connection would raise SIGPIPE, which
        // by default ends the test process; with it, send fails and the error is thrown below.
        const ssize_t count =
            ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            throw std::runtime_error(std::string("the Python worker took no program: ") +
                                     std::strerror(errno));
        }
        // send may take only part: if 60000 of 100000 bytes went out, the next round continues at
        // offset 60000.
        sent += static_cast<std::size_t>(count);
    }
    std::string answer;
    char buffer[65536];
    for (;;)
    {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count < 0)
        {
            throw std::runtime_error(std::string("the Python worker broke off: ") +
                                     std::strerror(errno));
        }
        // The server closes the connection after its answer, so this is the normal end. It also
        // looks like this when the interpreter dies midway, which is why the caller checks the
        // length.
        if (count == 0)
        {
            return answer;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
}

} // namespace PythonWorkerLocal

int RunPythonProgram(const std::string& program, const std::vector<std::string>& arguments,
                     std::string& output)
{
    using namespace PythonWorkerLocal;
    // The program is a field too, hence the 1: "print(1)" with the argument "x" becomes
    // "2\n8\nprint(1)1\nx", and its answer is "0\n2\n1\n".
    std::string request = std::to_string(arguments.size() + 1) + "\n";
    AppendField(request, program);
    for (const auto& argument : arguments)
    {
        AppendField(request, argument);
    }

    const std::lock_guard lock(mutex);
    if (holder.worker == nullptr)
    {
        // Makes the folder only; the interpreter starts further down. If that start throws, the
        // Worker stays and the next call tries again with the same folder.
        holder.worker = new Worker;
    }
    Worker& worker = *holder.worker;
    int fd = -1;
    if (worker.process)
    {
        fd = Connect(worker.process->Port());
    }
    if (fd < 0)
    {
        // Not started yet, or gone (a test may end stray processes): a new one.
        if (worker.process)
        {
            // Stopped before Start() replaces it, as both are given the same worker.log.
            worker.process->Stop();
        }
        worker.Start();
        // One retry only: a fresh worker that cannot be reached is reported with its log instead
        // of being restarted in a loop.
        fd = Connect(worker.process->Port());
        if (fd < 0)
        {
            throw PeerStartException("the Python worker does not answer: " +
                                     worker.process->LogTail());
        }
    }
    std::string answer;
    try
    {
        answer = Exchange(fd, request);
    }
    catch (...)
    {
        ::close(fd);
        throw;
    }
    ::close(fd);

    // For "0\n2\nhi" statusEnd is 1 and lengthEnd is 3; the stated length 2 matches the 6 - 3 - 1
    // bytes that follow.
    const auto statusEnd = answer.find('\n');
    const auto lengthEnd =
        statusEnd == std::string::npos ? std::string::npos : answer.find('\n', statusEnd + 1);
    // The npos test comes first so that the length is parsed only when both newlines were found;
    // an empty answer stops there.
    if (lengthEnd == std::string::npos ||
        std::stoull(answer.substr(statusEnd + 1, lengthEnd - statusEnd - 1)) !=
            answer.size() - lengthEnd - 1)
    {
        throw std::runtime_error("the Python worker broke off its answer: " +
                                 worker.process->LogTail());
    }
    // Assigned only after the length check, so a broken answer leaves the caller's string as it
    // was.
    output = answer.substr(lengthEnd + 1);
    return std::stoi(answer.substr(0, statusEnd));
}
