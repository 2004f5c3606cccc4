#pragma once

// Short programs of the independent clients (boto3 checks and moto's IAM in Python,
// @azure/storage-blob checks in node) run by one interpreter of each kind kept for the test
// process, instead of one interpreter each: starting the interpreter and loading the client
// library cost far more CPU than the few requests a check makes. Libraries a program loads stay
// loaded for the next, and node's global object is shared; the callers keep nothing there (each
// program makes its own clients in names of its own, and a node program's connections are closed
// when it ends, as they were when its process ended).
// The interpreters end with the test process, also when it crashes.
//
//     std::string output;
//     const int status = RunPythonProgram("import sys\nprint(sys.argv[1])\n", {"hello"}, output);

#include <string>
#include <vector>

// Runs `program` as if by `python3 -c PROGRAM ARGS...`: fresh globals, `sys.argv` =
// ["-c", ARGS...], its standard output and error in `output`. Returns its exit status: 0, that of
// its SystemExit, or 1 for an exception (whose traceback ends the output). Throws
// PeerStartException when the interpreter does not come up, std::runtime_error when it breaks
// off an answer. Calls from several threads take turns.
int RunPythonProgram(const std::string& program, const std::vector<std::string>& arguments,
                     std::string& output);

// Runs `body` as the body of an async JavaScript function of `require`, `argv` (`arguments`)
// and `console` (whose log and error go to `output`). Returns 0 when its promise resolves, 1
// when it rejects or throws (String(error) ends the output). Throws as RunPythonProgram.
int RunNodeProgram(const std::string& body, const std::vector<std::string>& arguments,
                   std::string& output);
