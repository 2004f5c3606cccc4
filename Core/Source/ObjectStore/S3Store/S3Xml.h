#pragma once

// The XML bodies of S3 and Azure answers (error documents, listings), parsed by libxml2 with no
// network access, no DTD loading and no entity substitution; libxml2's messages about a parse,
// those of its input's encoding included, go nowhere, and a handler the parsing thread set stays
// untouched. Thread-safe. Read-only.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

class S3XmlDocument
{
public:
    // The document of the text; null when it is not well-formed XML.
    static std::unique_ptr<S3XmlDocument> Parse(std::string_view text);
    ~S3XmlDocument();

    S3XmlDocument(const S3XmlDocument&) = delete;
    S3XmlDocument& operator=(const S3XmlDocument&) = delete;

    // The local name of the root element.
    std::string RootName() const;
    // The text of the root's first child element of that local name; none when there is none.
    std::optional<std::string> RootChildText(const std::string& name) const;

    // One element's children by local name, for walking a listing.
    struct Element
    {
        _xmlNode* node;
        std::optional<std::string> ChildText(const std::string& name) const;
        std::vector<Element> Children(const std::string& name) const;
    };
    Element Root() const;

private:
    explicit S3XmlDocument(_xmlDoc* document);
    _xmlDoc* m_document;
};
