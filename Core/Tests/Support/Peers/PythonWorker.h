#pragma once

// Short Python programs (boto3 checks, moto's IAM) run by one /usr/bin/python3 kept for the test
// process, instead of one interpreter each: starting Python and importing boto3 cost far more CPU
// than the few requests a check makes. Each program still runs as if by `python3 -c PROGRAM
// ARGS...`: fresh globals, `sys.argv` = ["-c", ARGS...], its standard output and error captured,
// its exit status 0, that of its SystemExit, or 1 for an exception (whose traceback ends the
// output). Modules a program imports stay imported for the next; a program must not rely on
// state another left (none of the callers keep any: each makes its own clients).
//
//     std::string output;
//     const int status = RunPythonProgram("import sys\nprint(sys.argv[1])\n", {"hello"}, output);

#include <string>
#include <vector>

// Runs `program` with `arguments` in the shared interpreter, started on first use (and again
// when it has gone), and leaves its output in `output`; returns its exit status. Throws
// PeerStartException when the interpreter does not come up, std::runtime_error when it breaks
// off an answer. Calls from several threads take turns.
int RunPythonProgram(const std::string& program, const std::vector<std::string>& arguments,
                     std::string& output);
