/*
 * Reports facts about a Linux host, read from os-release, the machine id file, the CPU and the
 * list of network interfaces. Failures to read or parse do not throw: the version becomes
 * "unknown" with a logged warning, and the other lookups return an empty result silently.
 * GetMacOsVersion and GetPlatformUuid only choose a path and pass it to a reader that works on
 * whatever file it is given. Questions that do not apply to this platform get fixed answers.
 */
#include "Platform/Unix/MachineInfo.h"

#include "Common/Log/Logger.h"
#include "Common/Utils/StringUtils.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {
void LogWarning(const std::string& first, const std::string& second)
{
    const auto& log = GetDefaultLogger();
    if (log.IsEnabled(LogLevel::Warning))
    {
        log.Log(LogLevel::Warning, first, second);
    }
}

// The value of an os-release assignment without its quotes.
std::string Unquote(const std::string& value)
{
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
    {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// os-release allows a version id of lower-case letters, digits, '.', '_' and '-' only.
bool IsPlainVersion(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isdigit(c) || std::islower(c) || c == '.' || c == '_' || c == '-';
    });
}
} // namespace

std::string GetOsName()
{
    return "Linux";
}

std::string GetMacOsVersion()
{
    // os-release names /usr/lib/os-release as the fallback when /etc has none.
    std::ifstream probe("/etc/os-release");
    // The choice depends only on whether the first file opens; one that opens but has no
    // VERSION_ID does not lead to the fallback.
    return ReadOsReleaseVersion(probe ? "/etc/os-release" : "/usr/lib/os-release");
}

std::string ReadOsReleaseVersion(const std::string& osReleasePath)
{
    std::ifstream file(osReleasePath);
    if (!file)
    {
        LogWarning("Failed to detect OS version: cannot read ", osReleasePath);
        return "unknown";
    }
    std::string line;
    while (std::getline(file, line))
    {
        line = Trim(line);
        if (line.starts_with("VERSION_ID="))
        {
            // Skips the 11 characters of "VERSION_ID=", so VERSION_ID="22.04" gives 22.04. The
            // first such line decides, even when its value is rejected.
            const std::string version = Trim(Unquote(Trim(line.substr(11))));
            if (!IsPlainVersion(version))
            {
                LogWarning("Failed to parse OS version: ", version);
                return "unknown";
            }
            return version;
        }
    }
    LogWarning("Failed to detect OS version: no VERSION_ID in ", osReleasePath);
    return "unknown";
}

bool IsMacOsOlderThan(uint64_t /*major*/)
{
    return false;
}

std::optional<uint32_t> GetMaxExtendedAttributeSize()
{
    return std::nullopt;
}

std::string GetPlatformUuid()
{
    return ReadPlatformUuid("/etc/machine-id");
}

std::string ReadPlatformUuid(const std::string& machineIdPath)
{
    std::ifstream file(machineIdPath);
    std::string id;
    if (!file || !std::getline(file, id))
    {
        return {};
    }
    id = Trim(id);
    if (id.size() != 32 ||
        !std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
    {
        return {};
    }
    std::string uuid;
    for (size_t i = 0; i < id.size(); ++i)
    {
        // Positions count input digits, giving groups of 8, 4, 4, 4 and 12:
        // "0123456789abcdef0123456789abcdef" becomes "01234567-89AB-CDEF-0123-456789ABCDEF".
        if (i == 8 || i == 12 || i == 16 || i == 20)
        {
            uuid.push_back('-');
        }
        uuid.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(id[i]))));
    }
    return uuid;
}

std::string GetHypervisorVendor()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // Bit 31 of ECX in leaf 1 says that a hypervisor is present; without it the leaf read below
    // has no defined meaning.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & (1u << 31)) == 0)
    {
        return {};
    }
    // The hypervisor leaves lie outside the range __get_cpuid checks against.
    __cpuid(0x40000000, eax, ebx, ecx, edx);
    std::string vendor(12, '\0');
    const unsigned registers[] = {ebx, ecx, edx};
    for (size_t i = 0; i < 12; ++i)
    {
        // Each register holds four characters, lowest byte first: i = 5 takes bits 8 to 15 of ECX.
        // A shorter name keeps its trailing zero bytes, as the length is always 12.
        vendor[i] = static_cast<char>((registers[i / 4] >> (8 * (i % 4))) & 0xff);
    }
    return vendor;
#else
    return {};
#endif
}

bool IsProcessTranslated()
{
    return false;
}

std::vector<boost::asio::ip::address_v4> GetLocalIPv4Addresses()
{
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
    {
        return {};
    }
    // Frees the whole list on every way out, exceptions included; the addresses collected are
    // values and do not point into it.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(interfaces, &freeifaddrs);
    std::vector<boost::asio::ip::address_v4> addresses;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next)
    {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            (entry->ifa_flags & IFF_UP) == 0)
        {
            continue;
        }
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // The socket structure holds the address in network byte order, while this constructor
        // expects host order.
        const boost::asio::ip::address_v4 ip(ntohl(address->sin_addr.s_addr));
        if (!ip.is_loopback())
        {
            addresses.push_back(ip);
        }
    }
    return addresses;
}
