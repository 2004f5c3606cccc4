#include "Common/Log/LogExitFlush.h"

#include "Common/Log/Logger.h"

#include <Poco/AsyncChannel.h>

void FlushLogForExit()
{
    // Built first if it does not exist yet, so that the root's channel is the log's queue.
    GetDefaultLogger();
    Poco::Channel::Ptr channel = Poco::Logger::root().getChannel();
    if (auto* queue = dynamic_cast<Poco::AsyncChannel*>(channel.get()))
    {
        // Closing waits until the queue is empty before it joins the queue's thread.
        queue->close();
    }
}
