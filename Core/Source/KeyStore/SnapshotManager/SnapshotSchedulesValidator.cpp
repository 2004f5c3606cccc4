#include "KeyStore/SnapshotManager/SnapshotSchedulesValidator.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"

#include <string_view>

namespace {

constexpr std::size_t MaxLabelBytes = 40;

// By the ASCII table rather than the C library's isalnum: inside a Python host the process
// locale is the user's, where bytes of UTF-8 letters may count as letters, and a label must read
// the same to every client of the filespace.
bool IsLabelByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    const bool letterOrDigit = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
                               (byte >= 'a' && byte <= 'z');
    return letterOrDigit || std::string_view("-_ ()").find(c) != std::string_view::npos;
}

} // namespace

void SnapshotSchedulesValidator::ValidateLabel(const std::string& label)
{
    if (label.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid schedule label: empty label"));
    }
    if (label.size() > MaxLabelBytes)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid schedule label: label too long"));
    }
    for (const char c : label)
    {
        if (!IsLabelByte(c))
        {
            THROW_EXCEPTION(InvalidArgumentException(
                "Invalid schedule label: invalid character contained in label"));
        }
    }
}

void SnapshotSchedulesValidator::ValidateInterval(const SnapshotScheduleInterval& interval)
{
    if (interval.type == SnapshotScheduleInterval::Type::Undefined)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid 'interval' has undefined type"));
    }
    if (interval.months == 0 && interval.minutes == 0)
    {
        THROW_EXCEPTION(
            InvalidArgumentException("Invalid 'interval' has no months or minutes set"));
    }
}

void SnapshotSchedulesValidator::ValidateRetention(std::uint32_t retention)
{
    if (retention == 0)
    {
        THROW_EXCEPTION(InvalidArgumentException("Invalid 'retention' format"));
    }
}
