#include "ObjectStore/S3Store/S3Xml.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>

namespace S3XmlLocal {

bool IsElement(const xmlNode* node, const std::string& name)
{
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name.c_str()) == 0;
}

void IgnoreError(void*, xmlErrorPtr)
{}

// Silences libxml2 for one parse on the calling thread. The parse options silence only what a
// parser context reports; encoding and I/O failures (a peer's body whose bytes break its declared
// encoding) are reported outside any context, to the process's stderr unless a structured handler
// is set. The handler is per thread in a threaded libxml2 (the main thread's copy is the
// library's global, which no other thread reads), so other threads' parses and handlers are
// untouched; the thread's own is back when the guard ends.
class ScopedSilentErrors
{
public:
    ScopedSilentErrors()
        : handler(xmlStructuredError)
        , context(xmlStructuredErrorContext)
    {
        xmlSetStructuredErrorFunc(nullptr, IgnoreError);
    }
    ~ScopedSilentErrors() { xmlSetStructuredErrorFunc(context, handler); }

    ScopedSilentErrors(const ScopedSilentErrors&) = delete;
    ScopedSilentErrors& operator=(const ScopedSilentErrors&) = delete;

private:
    xmlStructuredErrorFunc handler;
    void* context;
};

std::string TextOf(xmlNode* node)
{
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

} // namespace S3XmlLocal

std::unique_ptr<S3XmlDocument> S3XmlDocument::Parse(std::string_view text)
{
    if (text.empty() || text.size() > static_cast<std::size_t>(INT32_MAX))
    {
        return nullptr;
    }
    // No XML_PARSE_NOENT (entities stay unexpanded), no XML_PARSE_DTDLOAD, no network.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc* document = nullptr;
    {
        const S3XmlLocal::ScopedSilentErrors silent;
        document =
            xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, options);
    }
    if (document == nullptr || xmlDocGetRootElement(document) == nullptr)
    {
        xmlFreeDoc(document);
        return nullptr;
    }
    return std::unique_ptr<S3XmlDocument>(new S3XmlDocument(document));
}

S3XmlDocument::S3XmlDocument(_xmlDoc* document)
    : m_document(document)
{}

S3XmlDocument::~S3XmlDocument()
{
    xmlFreeDoc(m_document);
}

std::string S3XmlDocument::RootName() const
{
    return reinterpret_cast<const char*>(xmlDocGetRootElement(m_document)->name);
}

S3XmlDocument::Element S3XmlDocument::Root() const
{
    return Element{xmlDocGetRootElement(m_document)};
}

std::optional<std::string> S3XmlDocument::RootChildText(const std::string& name) const
{
    return Root().ChildText(name);
}

std::optional<std::string> S3XmlDocument::Element::ChildText(const std::string& name) const
{
    for (xmlNode* child = node->children; child != nullptr; child = child->next)
    {
        if (S3XmlLocal::IsElement(child, name))
        {
            return S3XmlLocal::TextOf(child);
        }
    }
    return std::nullopt;
}

std::vector<S3XmlDocument::Element> S3XmlDocument::Element::Children(const std::string& name) const
{
    std::vector<Element> found;
    for (xmlNode* child = node->children; child != nullptr; child = child->next)
    {
        if (S3XmlLocal::IsElement(child, name))
        {
            found.push_back(Element{child});
        }
    }
    return found;
}
