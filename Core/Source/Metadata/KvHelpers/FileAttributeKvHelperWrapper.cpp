/*
 * Converts extended-attribute records between their stored tuples and usable content. Key layout
 * and value framing are left to the version's helper; this layer adds the link's key, the
 * encryption and the access to data streams. On the way in, plaintext is encrypted and stored
 * beside its IV. On the way out, the helper yields either encrypted bytes, which go through
 * Decrypt, or a stream id, which goes to the reader or back to the caller. The link given for
 * reading must be the one given for writing, since it selects the key.
 */
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapper.h"

#include "Metadata/FsCryptoContextBase.h"

// Both factories get Unknown, which stands for the process's own filespace version, so the record
// layout and the key scheme are not chosen separately here.
FileAttributeKvHelperWrapper::FileAttributeKvHelperWrapper(
    FsCryptoContextBase* context, std::unique_ptr<DataStreamReaderBase> reader)
    : context(context)
    , helper(CreateAttributeKvHelper(FilespaceVersion::Unknown))
    , cryptoManager(AttributeCryptoManagerBase::Create(context, FilespaceVersion::Unknown))
    , reader(std::move(reader))
{}

FileAttributeKvHelperWrapper::~FileAttributeKvHelperWrapper() = default;

Tuple FileAttributeKvHelperWrapper::MakeAttributeKey(const FsEntryAttribute& attribute) const
{
    return helper->MakeAttributeKey(attribute);
}

Tuple FileAttributeKvHelperWrapper::MakeAttributeValue(const LinkId& link,
                                                       const MemRange& plaintext) const
{
    // Pairs with the empty-ciphertext test in Decrypt: a value written by this branch is read back
    // without asking for a key, so the two must change together.
    if (plaintext.IsEmpty())
    {
        return helper->MakeAttributeValue(std::string(), MemRange());
    }
    // An empty IV makes the cipher draw a fresh one, so every stored value carries its own.
    const AESCryptoKey key{cryptoManager->GetAttributeCryptoKey(link), std::string()};
    const EncryptedData encrypted =
        context->EncryptString(std::string(plaintext.GetData(), plaintext.GetSize()), key);
    // The IV comes from the encryption result, because the one in `key` is still empty. Decrypt
    // cannot rebuild its key without it.
    return helper->MakeAttributeValue(encrypted.iv, encrypted.ciphertext.GetMemRange());
}

Tuple FileAttributeKvHelperWrapper::MakeAttributeValue(const FileId& stream) const
{
    return helper->MakeAttributeValue(stream);
}

void FileAttributeKvHelperWrapper::ParseAttributeKeyValue(const ConstTuple& key,
                                                          const ConstTuple& value,
                                                          const LinkId& link,
                                                          FsEntryAttribute& attribute,
                                                          BasicMutableBuffer* content) const
{
    helper->ParseAttributeKey(key, attribute);
    // With a null `content` the value is not even parsed, so a malformed value goes unnoticed and
    // neither a key nor a stream is touched.
    if (content != nullptr)
    {
        ParseAttributeValue(value, link, *content);
    }
}

// Nothing is decrypted, which is why no link is needed. Only a value held in a stream costs a call
// to the reader.
void FileAttributeKvHelperWrapper::ParseAttributeKeyValueSize(const ConstTuple& key,
                                                              const ConstTuple& value,
                                                              FsEntryAttribute& attribute,
                                                              std::uint64_t& size) const
{
    FsEntryAttributeValue parsed;
    helper->ParseAttributeKeyValue(key, value, attribute, parsed);
    if (const auto* stream = std::get_if<FileId>(&parsed))
    {
        size = reader->GetSize(*stream);
        return;
    }
    // The variant has just two alternatives, so once the stream case has returned, this get finds
    // the encrypted one.
    size = std::get<EncryptedAttributeValue>(parsed).ciphertext.GetSize();
}

void FileAttributeKvHelperWrapper::ParseAttributeKey(const ConstTuple& key,
                                                     FsEntryAttribute& attribute) const
{
    helper->ParseAttributeKey(key, attribute);
}

void FileAttributeKvHelperWrapper::ParseAttributeValue(const ConstTuple& value, const LinkId& link,
                                                       BasicMutableBuffer& content) const
{
    FsEntryAttributeValue parsed;
    helper->ParseAttributeValue(value, parsed);
    Resolve(parsed, link, content);
}

void FileAttributeKvHelperWrapper::ParseAttributeValue(const ConstTuple& value, const LinkId& link,
                                                       AttributeContent& content) const
{
    FsEntryAttributeValue parsed;
    helper->ParseAttributeValue(value, parsed);
    // Unlike the overload that fills a buffer, this one passes the stream id on and leaves the
    // reading to the caller.
    if (const auto* stream = std::get_if<FileId>(&parsed))
    {
        content = *stream;
        return;
    }
    const SecureString plaintext = Decrypt(std::get<EncryptedAttributeValue>(parsed), link);
    // An empty value still replaces `content`, with a buffer made from an empty range.
    content = MutableBuffer(MemRange(plaintext.data(), plaintext.size()));
}

// Ranges and key tests depend on the key layout alone, so they go straight to the helper, with no
// crypto or reader involved.
TupleRange FileAttributeKvHelperWrapper::MakeAttributesRange(const FileId& id) const
{
    return helper->MakeAttributesRange(id);
}

TupleRange FileAttributeKvHelperWrapper::MakeNameRange(const FileId& id,
                                                       const std::string& name) const
{
    return helper->MakeNameRange(id, name);
}

bool FileAttributeKvHelperWrapper::IsAttributeKey(const ConstTuple& key) const
{
    return helper->IsAttributeKey(key);
}

SecureString FileAttributeKvHelperWrapper::Decrypt(const EncryptedAttributeValue& value,
                                                   const LinkId& link) const
{
    if (value.ciphertext.IsEmpty())
    {
        return SecureString();
    }
    // The key is looked up by link, while the IV is the one stored in the record; both must match
    // those used for encryption.
    const AESCryptoKey key{cryptoManager->GetAttributeCryptoKey(link),
                           std::string(value.iv.GetData(), value.iv.GetSize())};
    return context->DecryptKey(value.ciphertext, key);
}

void FileAttributeKvHelperWrapper::Resolve(const FsEntryAttributeValue& value, const LinkId& link,
                                           BasicMutableBuffer& content) const
{
    // The link plays no part for a stream: the bytes are taken as the reader delivers them.
    if (const auto* stream = std::get_if<FileId>(&value))
    {
        reader->Read({*stream, 0, false}, content);
        return;
    }
    const SecureString plaintext = Decrypt(std::get<EncryptedAttributeValue>(value), link);
    // Nothing is copied for an empty plaintext, so `content` keeps whatever it held on entry.
    if (!plaintext.empty())
    {
        content.Copy(MemRange(plaintext.data(), plaintext.size()), 0, plaintext.size());
    }
}
