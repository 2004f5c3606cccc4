#include "Common/Log/CrashLogFile.h"
#include "Common/Log/Logger.h"
#include "Common/Thread/AlternateSignalStack.h"
#include "Common/Utils/ExecutableVersion.h"

#include <Poco/AsyncChannel.h>
#include <Poco/AutoPtr.h>
#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Process.h>
#include <Poco/SplitterChannel.h>
#include <Poco/Thread.h>

namespace {

const char* const bannerEdge =
    "================================================================================";
const char* const bannerBlank =
    "===                                                                          ===";
const char* const bannerStarted =
    "===                             Process started                              ===";
const char* const bannerStopped =
    "===                             Process stopped                              ===";

// The formatting channel of the chain. A record that a sink fails to take (a full disk) is
// dropped: an exception escaping into the asynchronous channel's thread would end that thread,
// after which every record would queue up unwritten and the process would hang at exit waiting
// for the queue to drain.
class RecordDroppingFormattingChannel : public Poco::FormattingChannel
{
public:
    using Poco::FormattingChannel::FormattingChannel;

    void log(const Poco::Message& message) override
    {
        // Runs on the asynchronous channel's own thread, which nothing else of ours starts.
        EnsureAlternateSignalStack();
        try
        {
            Poco::FormattingChannel::log(message);
        }
        catch (...)
        {
            // The log itself is the place where this would be reported.
        }
    }
};

// The file channel of the chain. A write that fails (a full disk) leaves the library's file
// stream failed, and a failed stream reports its size as the largest number: every later record
// would then rotate the file, each archived and compressed on its own, and the purge would delete
// the archives holding the log's history. Closing the file after a failed write makes the next
// record open it again and read its real size, so writing resumes in the same file once there is
// room again.
class ReopeningFileChannel : public Poco::FileChannel
{
public:
    using Poco::FileChannel::FileChannel;

    void log(const Poco::Message& message) override
    {
        try
        {
            Poco::FileChannel::log(message);
        }
        catch (...)
        {
            close();
            throw;
        }
    }
};

Poco::AutoPtr<Poco::Channel> MakeFormattingChannel(const std::string& pattern,
                                                   const Poco::AutoPtr<Poco::SplitterChannel>& next)
{
    Poco::AutoPtr<Poco::PatternFormatter> formatter = new Poco::PatternFormatter(pattern);
    return new RecordDroppingFormattingChannel(formatter, next);
}

} // namespace

struct DefaultLogger::Chain
{
    Poco::AutoPtr<Poco::FileChannel> fileChannel;
    Poco::AutoPtr<Poco::SplitterChannel> splitter;
    Poco::AutoPtr<Poco::AsyncChannel> asyncChannel;
};

DefaultLogger& GetDefaultLogger()
{
    static DefaultLogger instance;
    return instance;
}

DefaultLogger::DefaultLogger()
    : Logger(Poco::Logger::root())
    , chain(std::make_unique<Chain>())
{
    chain->splitter = new Poco::SplitterChannel;
    chain->asyncChannel = new Poco::AsyncChannel(
        MakeFormattingChannel(defaultPattern, chain->splitter), Poco::Thread::PRIO_NORMAL);
    // Our own reference keeps the root logger alive for the stop banner: another copy of this
    // code in the process (a second extension module links its own) may run Poco's logger
    // shutdown at exit first, which would otherwise free the logger under us.
    GetPocoLogger().duplicate();
    GetPocoLogger().setChannel(chain->asyncChannel);
}

DefaultLogger::~DefaultLogger()
{
    try
    {
        // The queue's thread writes what is still queued and ends first; the stop banner then
        // goes through the formatting channel on this thread, after those records. Queued behind
        // them, the banner would make the library's close poll the queue until it is empty, in
        // steps of 100 ms: every process exit paid one step (the banner alone, when nothing else
        // had been logged, started the thread only to wait for it). Nothing is queued again: a
        // closed queue is never restarted (see EndQueueThread).
        {
            std::lock_guard lock(chainMutex);
            const Poco::AutoPtr<Poco::Channel> formatting = chain->asyncChannel->getChannel();
            chain->asyncChannel->close();
            Poco::Logger::setChannel("", formatting);
        }
        WriteBanner(bannerStopped);
        Poco::Logger::shutdown();
        chain->asyncChannel = nullptr;
        chain->splitter = nullptr;
        chain->fileChannel = nullptr;
        GetPocoLogger().release();
    }
    catch (...)
    {
        // Nothing can be reported any more at process exit.
    }
}

void DefaultLogger::WriteBanner(const char* middleLine) const
{
    for (const char* line : {bannerEdge, bannerBlank, middleLine, bannerBlank, bannerEdge})
    {
        if (IsEnabled(LogLevel::Info))
        {
            Log(LogLevel::Info, line);
        }
    }
}

void DefaultLogger::InitFileLog(const std::string& path, unsigned purgeCount)
{
    {
        std::lock_guard lock(chainMutex);
        Poco::AutoPtr<Poco::FileChannel> channel = new ReopeningFileChannel(path);
        channel->setProperty(Poco::FileChannel::PROP_ROTATION, "50 M");
        channel->setProperty(Poco::FileChannel::PROP_ARCHIVE, "timestamp");
        channel->setProperty(Poco::FileChannel::PROP_TIMES, "utc");
        channel->setProperty(Poco::FileChannel::PROP_COMPRESS, "true");
        if (purgeCount != 0)
        {
            channel->setProperty(Poco::FileChannel::PROP_PURGECOUNT, std::to_string(purgeCount));
        }
        channel->setProperty(Poco::FileChannel::PROP_ROTATEONOPEN, "false");
        channel->setProperty(Poco::FileChannel::PROP_FLUSH, "true");
        // Opened here so that a path that cannot be written fails the caller instead of the
        // channel thread, which would stop logging for good.
        channel->open();
        // A replaced file log must stop receiving records, or both files would keep growing.
        if (chain->fileChannel)
        {
            chain->splitter->removeChannel(chain->fileChannel);
        }
        chain->fileChannel = channel;
        chain->splitter->addChannel(chain->fileChannel);
        SetCrashLogFilePath(path);
    }
    WriteBanner(bannerStarted);
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "PID: ", Poco::Process::id(),
            ", version: ", ExecutableVersion::current.versionText);
    }
    if (IsEnabled(LogLevel::Info))
    {
        Log(LogLevel::Info, "File log initialized to ", path);
    }
}

void DefaultLogger::SetPattern(const std::string& pattern)
{
    const std::string chosen = pattern == "default"    ? std::string(defaultPattern)
                               : pattern == "detailed" ? std::string(detailedPattern)
                                                       : pattern;
    std::lock_guard lock(chainMutex);
    chain->asyncChannel->setChannel(MakeFormattingChannel(chosen, chain->splitter));
}

void DefaultLogger::EndQueueThread()
{
    std::lock_guard lock(chainMutex);
    // A queue is never started again once closed: the logging library does not reset its
    // thread's end-of-run signal on a restart, so closing a restarted queue whose thread was
    // still writing a record could wait for that thread for ever (seen at process exit).
    Poco::AutoPtr<Poco::AsyncChannel> ended = chain->asyncChannel;
    chain->asyncChannel = new Poco::AsyncChannel(
        Poco::AutoPtr<Poco::Channel>(ended->getChannel(), true), Poco::Thread::PRIO_NORMAL);
    Poco::Logger::setChannel("", chain->asyncChannel);
    ended->close();
}

void DefaultLogger::WriteUnformatted(const std::string& text)
{
    Poco::Message message("", text, Poco::Message::PRIO_FATAL);
    chain->splitter->log(message);
}
