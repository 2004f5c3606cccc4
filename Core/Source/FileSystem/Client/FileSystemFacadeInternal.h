#pragma once

// How every facade operation opens, shared by the facade's source files: the profiling scope,
// the entry trace (its exit event armed for the operation's end, also by an exception), then the
// state check that counts the call in flight. The trace's exit event and the profiling close
// after the call has left the in-flight count: neither touches the facade.
//
//     FileHandle FileSystemAspects::Create(const path& filePath, const LockingOptions& locking)
//     {
//         FACADE_OPERATION_TRACING(FacadeOp::Create, filePath.string(), locking.programPath);
//         ...  // `row` is the operation's row of the table
//     }
//
// Only for use inside members of FileSystemAspects. The macros stay defined to the end of every
// file that includes this header: the sources of a library are compiled together in batches,
// and a second file of a batch would not see them again after an #undef.

#include "Common/BasicTypes/ScopedAction.h"
#include "Common/Profile/EventTracer.h"
#include "Common/Profile/ProfileScope.h"
#include "Common/Profile/ProfilerRegistry.h"
#include "FileSystem/Client/FacadeOpTrace.h"
#include "FileSystem/Client/FileSystemFacadeOps.h"
#include "FileSystem/Client/Interfaces/FileSystemRecords.h"

#include <boost/filesystem/path.hpp>

namespace FileSystemAspectsInternal {

// The caller's arguments an entry trace may record when the row names their kind.
struct TracedArgs
{
    const boost::filesystem::path* path = nullptr;
    GetFlags::Type flags = 0;
    const FileContext* context = nullptr;
};

// The entry trace of the row's traced values (OwnValues traces the name only here).
ScopedAction EnterTrace(EventTracer* tracer, const FacadeOpRow& row,
                        const FacadeOpTrace::Names& names, const TracedArgs& args);

} // namespace FileSystemAspectsInternal

#define FACADE_OPERATION_NAMES()                                                                   \
    PROFILE_FUNCTION();                                                                            \
    static const FacadeOpTrace::Names ztTraceNames(MakeProfilerName(__PRETTY_FUNCTION__))

// Opens an operation whose row says what its entry trace records (TracedArgs).
#define FACADE_OPERATION(facadeOp, ...)                                                            \
    FACADE_OPERATION_NAMES();                                                                      \
    const FacadeOpRow& row = FacadeOpRowOf(facadeOp);                                              \
    const ScopedAction ztTraceExit = FileSystemAspectsInternal::EnterTrace(                        \
        tracer, row, ztTraceNames, FileSystemAspectsInternal::TracedArgs{__VA_ARGS__});            \
    const CallScope ztCallScope = EnterCall()

// Opens an operation whose entry trace records the values listed (none: the name only). The
// values are evaluated only while the tracer records, and before the state check.
#define FACADE_OPERATION_TRACING(facadeOp, ...)                                                    \
    FACADE_OPERATION_NAMES();                                                                      \
    const FacadeOpRow& row = FacadeOpRowOf(facadeOp);                                              \
    const ScopedAction ztTraceExit =                                                               \
        FacadeOpTrace::IsTracing(tracer)                                                           \
            ? FacadeOpTrace::Enter(tracer, ztTraceNames __VA_OPT__(, ) __VA_ARGS__)                \
            : ScopedAction();                                                                      \
    const CallScope ztCallScope = EnterCall()

// Opens an operation that is neither profiled nor traced (its row's traced values: Untraced):
// only the state check that counts the call in flight.
#define FACADE_OPERATION_UNTRACED(facadeOp)                                                        \
    const FacadeOpRow& row = FacadeOpRowOf(facadeOp);                                              \
    const CallScope ztCallScope = EnterCall()
