#pragma once

// Makes the time-sync service's messages (extension 207 of both envelopes) known to the protobuf
// runtime. An envelope parsed before this keeps the extension among its unknown bytes, and a
// static-library link may leave out a generated file that no code names, so every process that
// exchanges these messages calls this once before it parses one (the proxy's constructor does).
// Idempotent and thread-safe.
void RegisterTimeSyncMessages();
