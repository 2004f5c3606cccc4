#pragma once

// Makes the counter and epoch messages known to the protobuf runtime: extension 103 (the atomic
// counter service) and 204 (the epoch service) of both envelopes, and the name tables of their
// three enums. An envelope parsed before this keeps those extensions among its unknown bytes, and
// a static-library link may leave out a generated file that no code names, so every process that
// exchanges these messages calls this once at start-up, before it parses one. Checks the protobuf
// runtime against the headers (the runtime aborts on a mismatch). Idempotent and thread-safe.
void RegisterNodeMessages();
