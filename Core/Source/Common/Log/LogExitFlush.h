#pragma once

#include <chrono>

// Writes the records queued in the process log so far to their sinks and stops the queue's
// thread, waiting at most `limit`; records logged afterwards may be lost. For the last step of a
// process that ends without running its destructors (a forced exit), which would otherwise lose
// the queue.
//
// The queue's own close waits until the queue is empty, which never happens while other threads
// keep logging; so the close runs on a thread of its own and this returns after `limit` all the
// same (false), with the records ahead in the queue written as far as the sinks got by then. True
// when the queue was written out and its thread stopped. Meant for a process about to end: the
// close is started once per process, and a later call waits for that same close.
bool FlushLogForExit(std::chrono::milliseconds limit);
