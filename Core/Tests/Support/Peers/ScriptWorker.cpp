/*
 * Runs Python and JavaScript programs in two long-lived interpreters, one per language, through
 * one shared client path. RunPythonProgram and RunNodeProgram only pick the Interpreter; Run
 * frames the request, connects or starts a process, and unpacks status and output. Both servers
 * take the same length-prefixed request and close the connection after answering, which is how
 * Exchange knows it has read everything. Each Interpreter has its own mutex, so a Python call and
 * a node call can run at the same time while two calls of one kind queue.
 */
#include "Support/Peers/ScriptWorker.h"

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

namespace ScriptWorkerLocal {

// One program per connection: "<n>\n" and n fields "<length>\n<bytes>" (the program, then its
// arguments); the answer is "<status>\n<length>\n<output>". The interpreter ends when the test
// process that started it is gone, so that a crashed test leaves none behind.
const char* const pythonServer = R"(import contextlib, io, os, socket, sys, traceback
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
    # A connection that sends no whole program (not one of ours) must not hold up the callers.
    connection.settimeout(60)
    with connection, connection.makefile("rb") as stream:
        try:
            fields = [field(stream) for _ in range(number(stream))]
        except (EOFError, ValueError, OSError):
            continue
        if not fields:
            continue
        connection.settimeout(None)
        status, output = run(fields[0], fields[1:])
        try:
            connection.sendall(b"%d\n%d\n" % (status, len(output)) + output)
        except OSError:
            pass
)";

// The same exchange in node. Sockets a program opened are destroyed when it ends: the storage
// library keeps one keep-alive pool for the process, and a connection kept from an earlier
// program could meet a peer restarted or closing it meanwhile.
const char* const nodeServer = R"(
const net = require('net'), util = require('util');
const AsyncFunction = (async () => {}).constructor;
const parent = process.ppid;
setInterval(() => { if (process.ppid !== parent) process.exit(0); }, 2000);
let opened = null;
const connect = net.Socket.prototype.connect;
net.Socket.prototype.connect = function (...rest) {
  if (opened) opened.add(this);
  return connect.apply(this, rest);
};
function parse(buffer) {
  let at = 0;
  const number = () => {
    const end = buffer.indexOf(10, at);
    if (end < 0) return null;
    const value = Number(buffer.toString('latin1', at, end));
    at = end + 1;
    return value;
  };
  const count = number();
  if (count === null) return null;
  const fields = [];
  for (let i = 0; i < count; ++i) {
    const length = number();
    if (length === null || buffer.length < at + length) return null;
    fields.push(buffer.toString('utf8', at, at + length));
    at += length;
  }
  return fields;
}
let queue = Promise.resolve();
async function run(fields) {
  let output = '';
  const write = (...items) => { output += util.format(...items) + '\n'; };
  const console = { log: write, info: write, warn: write, error: write };
  let status = 0;
  opened = new Set();
  try {
    await new AsyncFunction('require', 'argv', 'console', fields[0])(require, fields.slice(1),
                                                                      console);
  } catch (error) {
    output += String(error) + '\n';
    status = 1;
  }
  for (const socket of opened) socket.destroy();
  opened = null;
  return [status, Buffer.from(output, 'utf8')];
}
const server = net.createServer(connection => {
  let buffer = Buffer.alloc(0);
  let started = false;
  connection.on('data', chunk => {
    buffer = Buffer.concat([buffer, chunk]);
    const fields = started ? null : parse(buffer);
    if (!fields || fields.length === 0) return;
    started = true;
    queue = queue.then(() => run(fields)).then(([status, output]) => {
      connection.end(Buffer.concat([Buffer.from(status + '\n' + output.length + '\n'), output]));
    });
  });
  connection.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => { console.log(String(server.address().port)); });
)";

// The process is declared after the folder and so destroyed before it, while the folder with its
// log still exists.
struct Worker
{
    ScratchFolder folder;
    std::unique_ptr<PeerProcess> process;
    // Compared with getpid() in ~Interpreter to tell the creating process from a forked child.
    pid_t owner = ::getpid();
};

// One interpreter of a kind. A child forked by a test inherits it but must neither stop it nor
// remove its folder when the child exits: they are the parent's.
struct Interpreter
{
    // `name` is kept as a bare pointer and must outlive the object; both instances below pass
    // string literals. In the initialisers `argv` inside the parentheses is the parameter, not the
    // member.
    Interpreter(const char* name, std::vector<std::string> argv)
        : name(name)
        , argv(std::move(argv))
    {}

    const char* name;
    std::vector<std::string> argv;
    // Guards `worker` and the whole exchange with it, restart included.
    std::mutex mutex;
    // Null until the first Run. A raw pointer, because an owning one would also delete the worker
    // in a forked child.
    Worker* worker = nullptr;

    ~Interpreter()
    {
        // Where the ids differ, the worker is left alone, so no destructor there touches the
        // parent's process or folder.
        if (worker != nullptr && worker->owner == ::getpid())
        {
            delete worker;
        }
    }
};

// Building these two globals starts no process; an interpreter whose language a test never uses is
// never launched.
Interpreter python{"the Python worker", {"/usr/bin/python3", "-c", pythonServer}};
// env finds node through PATH, whereas Python is started from a fixed path.
Interpreter node{"the node worker", {"/usr/bin/env", "node", "-e", nodeServer}};

void AppendField(std::string& request, const std::string& field)
{
    // The size is in bytes, not characters: "é" in UTF-8 is sent as "2\né". Both servers cut the
    // field by bytes before decoding it, so the two sides agree.
    request += std::to_string(field.size()) + "\n" + field;
}

// The connection's socket, or -1 when nothing listens on the port.
int Connect(std::uint16_t port)
{
    // Failing to make a socket throws instead of returning -1, since -1 makes Run start a new
    // interpreter, and that would not cure a shortage of descriptors here.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port and address go into the structure in network byte order: 8080 (0x1F90) is stored as
    // the bytes 1F 90.
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the whole request, then reads to the end of the stream. It sets no time limit, so the
// caller waits as long as the program runs, and it leaves `fd` for the caller to close.
std::string Exchange(int fd, const std::string& request)
{
    for (std::size_t sent = 0; sent < request.size();)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
        // SIGPIPE would end the test process.
        const ssize_t count =
            ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
        {
            continue;
        }
        if (count <= 0)
        {
            throw std::runtime_error(std::string("a script worker took no program: ") +
                                     std::strerror(errno));
        }
        // Fewer bytes than asked may be taken, so the loop goes on from the new offset until the
        // request is used up.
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
            throw std::runtime_error(std::string("a script worker broke off: ") +
                                     std::strerror(errno));
        }
        // End of stream is the expected finish, but a dying interpreter can end it too; Run tells
        // the two apart by the stated length.
        if (count == 0)
        {
            return answer;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
}

// A node example: the body "console.log(argv[0])" with the argument "hi" is sent as
// "2\n20\nconsole.log(argv[0])2\nhi" and answered by "0\n3\nhi\n", which gives status 0 and the
// output "hi\n".
int Run(Interpreter& interpreter, const std::string& program,
        const std::vector<std::string>& arguments, std::string& output)
{
    // Counts the program along with its arguments, so the count is at least 1; the servers do not
    // answer a request of no fields.
    std::string request = std::to_string(arguments.size() + 1) + "\n";
    AppendField(request, program);
    for (const auto& argument : arguments)
    {
        AppendField(request, argument);
    }

    // Taken after the request is built, as only the worker is shared, and held to the return
    // because the error paths still read its log.
    const std::lock_guard lock(interpreter.mutex);
    if (interpreter.worker == nullptr)
    {
        // Creates the folder but no process. The Worker is kept when a start fails, so a later
        // call can try again.
        interpreter.worker = new Worker;
    }
    Worker& worker = *interpreter.worker;
    // Connecting doubles as the check that the interpreter is still there; the same connection
    // then carries the request.
    int fd = worker.process ? Connect(worker.process->Port()) : -1;
    if (fd < 0)
    {
        // Not started yet, or gone (a test may end stray processes): a new one.
        worker.process = std::make_unique<PeerProcess>(interpreter.name, interpreter.argv,
                                                       worker.folder.Path() / "worker.log");
        worker.process->Start();
        // A new process may listen on another port, so Port() is asked again. A second failure
        // throws instead of looping.
        fd = Connect(worker.process->Port());
        if (fd < 0)
        {
            throw PeerStartException(std::string(interpreter.name) +
                                     " does not answer: " + worker.process->LogTail());
        }
    }
    std::string answer;
    try
    {
        // The descriptor is closed on both ways out; the worker itself stays in place after a
        // failure, and the next call finds out whether it still answers.
        answer = Exchange(fd, request);
    }
    catch (...)
    {
        ::close(fd);
        throw;
    }
    ::close(fd);

    // The answer's first two lines are the status and the output's length in bytes; what follows
    // the second newline is output, newlines included.
    const auto statusEnd = answer.find('\n');
    const auto lengthEnd =
        statusEnd == std::string::npos ? std::string::npos : answer.find('\n', statusEnd + 1);
    // The length is compared as decimal text, so one that is not a number is just a mismatch. For
    // "1\n5\nabc" the text "5" meets "3", the bytes present, and the call throws. The npos test
    // must stay first, as the substr relies on both positions.
    if (lengthEnd == std::string::npos || answer.substr(statusEnd + 1, lengthEnd - statusEnd - 1) !=
                                              std::to_string(answer.size() - lengthEnd - 1))
    {
        throw std::runtime_error(std::string(interpreter.name) +
                                 " broke off its answer: " + worker.process->LogTail());
    }
    // Reached only with a complete answer, so a broken one does not change the caller's string.
    output = answer.substr(lengthEnd + 1);
    return std::stoi(answer.substr(0, statusEnd));
}

} // namespace ScriptWorkerLocal

int RunPythonProgram(const std::string& program, const std::vector<std::string>& arguments,
                     std::string& output)
{
    // The program finds its first argument at sys.argv[1], after the "-c" that the server puts in
    // front.
    return ScriptWorkerLocal::Run(ScriptWorkerLocal::python, program, arguments, output);
}

int RunNodeProgram(const std::string& body, const std::vector<std::string>& arguments,
                   std::string& output)
{
    // Here the first argument is argv[0], as the server passes the fields after the body with
    // nothing before them.
    return ScriptWorkerLocal::Run(ScriptWorkerLocal::node, body, arguments, output);
}
