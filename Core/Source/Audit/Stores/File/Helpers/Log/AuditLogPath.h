#pragma once

// Where a client node's audit log files lie and how their names carry time:
//
//     .zelto_audit/[<bundle prefix>/]<node id>/<year>/<two-digit month>/<first record's UTC second>
//
// for example .zelto_audit/7/2024/03/2024-03-05T14.07.09Z.log.active while written, the same
// name without ".active" once closed. Years have four digits, months two, and every name starts
// with its fixed-width time, so byte order of names is time order. Timestamps are microseconds
// since the Unix epoch; names carry whole UTC seconds. Paths have no leading "/".

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct AuditLogPathParams
{
    // A client node's id.
    using NodeId = std::uint32_t;
    // One or more directory levels between the audit directory and the node directory.
    using PrefixBuilder = std::function<boost::filesystem::path(NodeId)>;

    NodeId nodeId = 0;
    std::optional<PrefixBuilder> prefixBuilder;
};

// .zelto_audit, the prefix when there is a builder, then the node id in decimal.
boost::filesystem::path MakeAuditLogDirPath(const AuditLogPathParams& params);

// "<YYYY-MM-DD>T<HH.MM.SS>Z.log.active" of the timestamp's UTC second.
std::string MakeActiveLogFileName(std::uint64_t timestamp);

// The start time (microseconds, whole seconds) that an active or closed log file name, or the
// bare time, gives. Throws InvalidArgumentException for any other name.
std::uint64_t LogFileNameToTime(std::string_view name);

// The number a year or month directory name begins with, read as std::stoi reads it; empty when
// the name does not begin with one. Throws std::out_of_range beyond the int range.
std::optional<int> ParseDirNumber(const std::string& name);
