#pragma once

#include <boost/asio/ip/address_v4.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Facts about the machine and the operating system, for the system-information log, telemetry
// and the audit records. All functions keep no state and may be called from any thread.

// "Linux".
std::string GetOsName();

// The distribution's version (VERSION_ID of /etc/os-release, for example "12"), for information
// only; "unknown" with a warning log when it cannot be read or is not a plain version text.
std::string GetMacOsVersion();

// GetMacOsVersion's reading of the given os-release file.
std::string ReadOsReleaseVersion(const std::string& osReleasePath);

// Whether the macOS version is below major: never, as this is not macOS.
bool IsMacOsOlderThan(uint64_t major);

// The largest extended attribute the file-system layer accepts; none means no limit.
std::optional<uint32_t> GetMaxExtendedAttributeSize();

// The machine's id (/etc/machine-id) in the upper-case UUID form
// XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX; empty when it is missing or malformed.
std::string GetPlatformUuid();

// GetPlatformUuid's reading of the given machine-id file.
std::string ReadPlatformUuid(const std::string& machineIdPath);

// The 12-character vendor signature of the hypervisor the process runs under (CPUID leaf
// 0x40000000); empty on bare metal and on processors without CPUID.
std::string GetHypervisorVendor();

// Whether the process runs translated for another processor: never on Linux.
bool IsProcessTranslated();

// The IPv4 addresses, other than loopback ones, of the network interfaces that are up.
std::vector<boost::asio::ip::address_v4> GetLocalIPv4Addresses();
