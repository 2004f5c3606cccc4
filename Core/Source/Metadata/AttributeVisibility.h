#pragma once

#include "Common/BasicTypes/Version.h"
#include "Metadata/KvHelpers/FsEntryAttribute.h"

#include <string>

// Which clients see an attribute record. A record's visibility is -1 (every client), -2 to -5
// (clients of certain system kinds) or a node id (that one client). Requests may also carry 0
// (derive it from the name) and 1 (private to the writing node); neither is ever stored.
namespace AttributeVisibilityValues {
inline constexpr AttributeVisibility FromName = 0;
inline constexpr AttributeVisibility OwnNode = 1;
inline constexpr AttributeVisibility Everyone = -1;
inline constexpr AttributeVisibility UserNamespace = -2;
inline constexpr AttributeVisibility SystemKind3 = -3;
inline constexpr AttributeVisibility SystemKind4 = -4;
inline constexpr AttributeVisibility SystemKind5 = -5;
} // namespace AttributeVisibilityValues

// Tells the system kind of this client (one of -3, -4, -5), which decides the reserved
// visibilities it sees.
class SystemVisibilityProvider
{
public:
    virtual ~SystemVisibilityProvider() = default;
    virtual AttributeVisibility GetSystemVisibility() const = 0;
};

// The system kind every client of a filespace reports (-5), whatever platform it runs on, so
// that all clients agree on which records they see. The one place to change that kind.
class DefaultSystemVisibilityProvider : public SystemVisibilityProvider
{
public:
    AttributeVisibility GetSystemVisibility() const override;
};

// The visibility a name gets when a request leaves it open: -5 for names beginning with
// "com.apple.", -2 for names beginning with "user.", -1 for any other name (the empty one too).
AttributeVisibility VisibilityFromName(const std::string& name);

// Whether a client of `systemKind` whose node id is `node` sees a record of `visibility`: -5, -4
// and -3 by clients of that kind; -2 by kinds -5 and -4; -1 by every client; any other value only
// by the node of that id.
bool IsAttributeVisible(AttributeVisibility visibility, NodeId node,
                        AttributeVisibility systemKind);
