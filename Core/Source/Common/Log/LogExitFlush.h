#pragma once

// Writes every record queued in the process log so far to its sinks and stops the queue's
// thread; records logged afterwards may be lost. For the last step of a process that ends
// without running its destructors (a forced exit), which would otherwise lose the queue.
void FlushLogForExit();
