#include "Metadata/FileAttributeManager.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "Common/Utils/StringUtils.h"
#include "Metadata/Helpers/AttributeWriteBatch.h"
#include "Metadata/Helpers/SetAttributeHelper.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace {

// The record query reads an empty name as every name of the node: a get would answer another
// attribute's value and a removal would delete all of them.
void RefuseEmptyAttributeName(const std::string& name)
{
    if (name.empty())
    {
        THROW_EXCEPTION(InvalidArgumentException("The attribute name must not be empty."));
    }
}

} // namespace

FileAttributeManager::FileAttributeManager(TupleKeyStore* store,
                                           std::unique_ptr<SystemVisibilityProvider> provider,
                                           const FileAttributeKvHelperWrapperBase* helper,
                                           std::unique_ptr<DataStreamReaderBase> reader,
                                           std::unique_ptr<DataStreamWriterBase> writer,
                                           NodeId nodeId)
    : store(store)
    , provider(std::move(provider))
    , helper(helper)
    , reader(std::move(reader))
    , writer(std::move(writer))
    , nodeId(nodeId)
{}

FileAttributeManager::~FileAttributeManager()
{
    writer.reset();
    reader.reset();
    provider.reset();
}

void FileAttributeManager::CheckNodeId() const
{
    if (nodeId == NodeId::MaxValue())
    {
        THROW_EXCEPTION(InvalidStateException(
            "Node ID is not set - it's required for attribute visibility filtering."));
    }
}

bool FileAttributeManager::IsVisible(AttributeVisibility visibility) const
{
    return IsAttributeVisible(visibility, nodeId, provider->GetSystemVisibility());
}

std::unique_ptr<TupleIterator> FileAttributeManager::QueryAttributes(const FileId& node,
                                                                     const std::string& name) const
{
    KeyRangeQuery query(name.empty() ? helper->MakeAttributesRange(node)
                                     : helper->MakeNameRange(node, name));
    return store->GetIterator(query);
}

AttributeVisibility FileAttributeManager::GetVisibility(const std::string& name,
                                                        AttributeVisibility requested) const
{
    CheckNodeId();
    switch (requested)
    {
    case AttributeVisibilityValues::FromName:
        return VisibilityFromName(name);
    case AttributeVisibilityValues::OwnNode:
        return static_cast<AttributeVisibility>(static_cast<std::uint32_t>(nodeId));
    default:
        return requested;
    }
}

ListAttrResult FileAttributeManager::ListAttributes(const FileId& node) const
{
    CheckNodeId();
    ListAttrResult result;
    for (auto records = QueryAttributes(node, std::string()); records->IsValid();
         records->MoveNext())
    {
        FsEntryAttribute attribute;
        std::uint64_t size = 0;
        helper->ParseAttributeKeyValueSize(records->GetKey(), records->GetValue(), attribute, size);
        if (!IsVisible(attribute.visibility))
        {
            continue;
        }
        // Records of one name are adjacent: list the name with its first visible record.
        if (!result.empty() && result.back().name == attribute.name)
        {
            continue;
        }
        result.push_back({std::move(attribute.name), size});
    }
    return result;
}

bool FileAttributeManager::GetAttribute(const LinkId& link, const FileId& node,
                                        const GetAttrParams& params, MutableBuffer* out) const
{
    RefuseEmptyAttributeName(params.name);
    CheckNodeId();
    for (auto records = QueryAttributes(node, params.name); records->IsValid(); records->MoveNext())
    {
        if (ReadIfVisible(link, records->GetKey(), records->GetValue(), params, out))
        {
            return true;
        }
    }
    out->Clear();
    return false;
}

bool FileAttributeManager::GetAttribute(const LinkId& link, const NamedAttributeRecords& readAhead,
                                        const GetAttrParams& params, MutableBuffer* out) const
{
    RefuseEmptyAttributeName(params.name);
    CheckNodeId();
    for (const KeyValue& record : readAhead.records)
    {
        // The records of all the asked names come together; a name's own are those whose name
        // the store's key order holds equal to it (letter case folded), as its name range would.
        FsEntryAttribute attribute;
        helper->ParseAttributeKey(record.key, attribute);
        if (EqualsIgnoreCase(attribute.name, params.name) &&
            ReadIfVisible(link, record.key, record.value, params, out))
        {
            return true;
        }
    }
    out->Clear();
    return false;
}

bool FileAttributeManager::ReadIfVisible(const LinkId& link, const ConstTuple& key,
                                         const ConstTuple& value, const GetAttrParams& params,
                                         MutableBuffer* out) const
{
    FsEntryAttribute attribute;
    helper->ParseAttributeKey(key, attribute);
    if (!IsVisible(attribute.visibility))
    {
        return false;
    }
    AttributeContent content;
    helper->ParseAttributeValue(value, link, content);
    ReadAttributeValue(content, params, out);
    return true;
}

void FileAttributeManager::ReadAttributeValue(AttributeContent& value, const GetAttrParams& params,
                                              MutableBuffer* out) const
{
    // The caller learns how much was read from the buffer's size alone, so the buffer ends with
    // the bytes read: what lay in it beyond them is not the value.
    const bool limited = (params.readFlags & GetAttrParams::LimitToBuffer) != 0;
    if (const auto* stream = std::get_if<FileId>(&value))
    {
        const std::uint64_t read =
            reader->Read(DataStreamReadRequest{*stream, params.position, limited}, *out);
        out->SetBufferSize(read);
        return;
    }
    MutableBuffer& bytes = std::get<MutableBuffer>(value);
    if (params.position == 0 && !limited)
    {
        *out = std::move(bytes);
        return;
    }
    // A position at or past the end reads nothing (never a length that wrapped round).
    const std::uint64_t available =
        params.position < bytes.GetSize() ? bytes.GetSize() - params.position : 0;
    const std::uint64_t length =
        limited ? std::min<std::uint64_t>(available, out->GetSize()) : available;
    if (length != 0)
    {
        out->Copy(MemRange(bytes.GetData() + params.position, length), 0, length);
    }
    out->SetBufferSize(length);
}

std::vector<FsEntryAttributeData> FileAttributeManager::GetAttributes(const LinkId& link,
                                                                      const FileId& node) const
{
    CheckNodeId();
    std::vector<FsEntryAttributeData> result;
    for (auto records = QueryAttributes(node, std::string()); records->IsValid();
         records->MoveNext())
    {
        FsEntryAttribute attribute;
        MutableBuffer value;
        helper->ParseAttributeKeyValue(records->GetKey(), records->GetValue(), link, attribute,
                                       &value);
        result.push_back({std::move(attribute.name), attribute.visibility, std::move(value)});
    }
    return result;
}

SetAttrResult FileAttributeManager::SetAttribute(const LinkId& link, const FileId& node,
                                                 const SetAttrParams& params, const MemRange& value,
                                                 const SetAttributeHints& hints) const
{
    RefuseEmptyAttributeName(params.name);
    const AttributeVisibility visibility = GetVisibility(params.name, params.visibility);
    AttributeWriteBatch batch(store->CreateWriteBatch());

    // Only the records of this name are read and changed: writing the node's other records back
    // would make each of them a new local change, pushed to the hub and able to conflict with
    // another client's change of another attribute.
    AttributeContent previous = MutableBuffer();
    bool existed = false;
    for (auto records = QueryAttributes(node, params.name); records->IsValid(); records->MoveNext())
    {
        const ConstTuple key = records->GetKey();
        FsEntryAttribute attribute;
        helper->ParseAttributeKey(key, attribute);
        if (!IsVisible(attribute.visibility))
        {
            continue;
        }
        AttributeContent current;
        helper->ParseAttributeValue(records->GetValue(), link, current);
        if (attribute.visibility == visibility)
        {
            previous = std::move(current);
        }
        else
        {
            batch.Delete(key, current);
        }
        existed = true;
    }

    if ((params.setFlags & SetAttrParams::CreateOnly) != 0 && existed)
    {
        THROW_EXCEPTION(InvalidStateException("Can not create an attribute that already exists."));
    }
    if ((params.setFlags & SetAttrParams::ReplaceOnly) != 0 && !existed)
    {
        THROW_EXCEPTION(InvalidStateException("Can not replace a non-existent attribute."));
    }

    const SetAttributeHelper::Interface record(link, node, params.name, visibility, params.setFlags,
                                               params.position, hints.path, helper, writer.get());
    batch.Put(record.MakeKey(), record.MakeValue(value, previous));
    batch.Commit(*store);
    return {node, existed};
}

std::vector<SetAttrResult>
FileAttributeManager::SetAttributes(const LinkId& link, const FileId& node,
                                    const std::vector<FsEntryAttributeData>& attributes,
                                    const SetAttributeHints& hints) const
{
    std::vector<SetAttrResult> results;
    results.reserve(attributes.size());
    for (const FsEntryAttributeData& attribute : attributes)
    {
        results.push_back(SetAttribute(link, node,
                                       SetAttrParams{attribute.name, attribute.visibility, 0, 0},
                                       attribute.value.GetMemRange(), hints));
    }
    return results;
}

RemoveAttrOutcome FileAttributeManager::RemoveAttribute(const FileId& node,
                                                        const std::string& name) const
{
    RefuseEmptyAttributeName(name);
    CheckNodeId();
    const auto batch = store->CreateWriteBatch();
    for (auto records = QueryAttributes(node, name); records->IsValid(); records->MoveNext())
    {
        FsEntryAttribute attribute;
        helper->ParseAttributeKey(records->GetKey(), attribute);
        if (IsVisible(attribute.visibility))
        {
            batch->Delete(helper->MakeAttributeKey(attribute));
        }
    }
    if (batch->GetSize() == 0)
    {
        return {node, false};
    }
    store->Commit(batch);
    return {node, true};
}

void FileAttributeManager::RemoveAllAttributes(const FileId& node) const
{
    const auto batch = store->CreateWriteBatch();
    for (auto records = QueryAttributes(node, std::string()); records->IsValid();
         records->MoveNext())
    {
        FsEntryAttribute attribute;
        helper->ParseAttributeKey(records->GetKey(), attribute);
        batch->Delete(helper->MakeAttributeKey(attribute));
    }
    store->Commit(batch);
}

std::vector<std::unique_ptr<FsNotification>>
FileAttributeManager::GetNotifications(const MetaStoreTransaction& changes) const
{
    std::vector<std::unique_ptr<FsNotification>> notifications;
    for (const auto& change : changes)
    {
        if (!helper->IsAttributeKey(change->key))
        {
            continue;
        }
        FsEntryAttribute attribute;
        helper->ParseAttributeKey(change->key, attribute);
        if (IsVisible(attribute.visibility))
        {
            notifications.push_back(
                std::make_unique<AttrNotification>(attribute.fileId, std::move(attribute.name)));
        }
    }
    return notifications;
}
