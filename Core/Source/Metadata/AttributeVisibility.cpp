#include "Metadata/AttributeVisibility.h"

#include <string_view>

using namespace AttributeVisibilityValues;

AttributeVisibility DefaultSystemVisibilityProvider::GetSystemVisibility() const
{
    return SystemKind5;
}

AttributeVisibility VisibilityFromName(const std::string& name)
{
    const std::string_view view(name);
    if (view.starts_with("com.apple."))
    {
        return SystemKind5;
    }
    if (view.starts_with("user."))
    {
        return UserNamespace;
    }
    return Everyone;
}

bool IsAttributeVisible(AttributeVisibility visibility, NodeId node, AttributeVisibility systemKind)
{
    switch (visibility)
    {
    case SystemKind5:
    case SystemKind4:
    case SystemKind3:
        return systemKind == visibility;
    case UserNamespace:
        return systemKind == SystemKind5 || systemKind == SystemKind4;
    case Everyone:
        return true;
    default:
        // A node-private record carries the node id as a signed value.
        return static_cast<std::uint32_t>(visibility) == static_cast<std::uint32_t>(node);
    }
}
