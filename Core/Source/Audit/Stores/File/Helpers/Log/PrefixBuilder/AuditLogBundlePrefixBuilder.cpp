#include "Audit/Stores/File/Helpers/Log/PrefixBuilder/AuditLogBundlePrefixBuilder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "MetaStore/Common/Settings.h"

AuditLogBundlePrefixBuilder::AuditLogBundlePrefixBuilder(std::uint32_t bundleSize)
    : bundleSize(bundleSize)
{
    if (bundleSize == 0 || bundleSize % 1000 != 0)
    {
        THROW_EXCEPTION(
            InvalidConfigException("Invalid bundleSize value: " + std::to_string(bundleSize)));
    }
    bundleDir = "bundles_" + std::to_string(bundleSize / 1000) + "k";
}

boost::filesystem::path
AuditLogBundlePrefixBuilder::operator()(AuditLogPathParams::NodeId nodeId) const
{
    const std::uint32_t offset = (nodeId - 1) % bundleSize;
    const std::uint32_t first = nodeId - offset;
    const std::uint32_t last = first + bundleSize - 1;
    return boost::filesystem::path(bundleDir) /
           (std::to_string(first) + "-" + std::to_string(last));
}

std::optional<AuditLogPathParams::PrefixBuilder>
MakePrefixBuilderFromSettings(const Settings& settings)
{
    const int mode = settings.Get("auditor.logPrefixMode", 0).convert<int>();
    if (mode == 0)
    {
        return std::nullopt;
    }
    if (mode != 1)
    {
        THROW_EXCEPTION(
            InvalidConfigException("Unsupported AuditLogPrefixMode: " + std::to_string(mode)));
    }
    const auto size = settings.Get("auditor.bundleSize", 20000).convert<std::uint32_t>();
    return AuditLogPathParams::PrefixBuilder(AuditLogBundlePrefixBuilder(size));
}
