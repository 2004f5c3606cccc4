#pragma once

#include "Metadata/DataStream/DataStreamReaderBase.h"
#include "Metadata/KvHelpers/AttributeCryptoManagerBase.h"
#include "Metadata/KvHelpers/AttributeKvHelperBase.h"
#include "Metadata/KvHelpers/FileAttributeKvHelperWrapperBase.h"

#include <memory>

class FsCryptoContextBase;
#include "Common/BasicTypes/SecureString.h"

// The attribute records of the filespace the process serves, over its crypto context. The
// attribute key is fetched anew for every non-empty value; nothing is cached. No state beyond
// construction: callable from any thread that may use the context and the reader.
class FileAttributeKvHelperWrapper : public FileAttributeKvHelperWrapperBase
{
public:
    // The context is not owned and must outlive the wrapper. Throws AssertionFailedException
    // "Querying the filespace version before it is known." while the filespace version is unset.
    FileAttributeKvHelperWrapper(FsCryptoContextBase* context,
                                 std::unique_ptr<DataStreamReaderBase> reader);
    ~FileAttributeKvHelperWrapper() override;

    Tuple MakeAttributeKey(const FsEntryAttribute& attribute) const override;
    Tuple MakeAttributeValue(const LinkId& link, const MemRange& plaintext) const override;
    Tuple MakeAttributeValue(const FileId& stream) const override;
    void ParseAttributeKeyValue(const ConstTuple& key, const ConstTuple& value, const LinkId& link,
                                FsEntryAttribute& attribute,
                                BasicMutableBuffer* content) const override;
    void ParseAttributeKeyValueSize(const ConstTuple& key, const ConstTuple& value,
                                    FsEntryAttribute& attribute,
                                    std::uint64_t& size) const override;
    void ParseAttributeKey(const ConstTuple& key, FsEntryAttribute& attribute) const override;
    void ParseAttributeValue(const ConstTuple& value, const LinkId& link,
                             BasicMutableBuffer& content) const override;
    void ParseAttributeValue(const ConstTuple& value, const LinkId& link,
                             AttributeContent& content) const override;
    TupleRange MakeAttributesRange(const FileId& id) const override;
    TupleRange MakeNameRange(const FileId& id, const std::string& name) const override;
    bool IsAttributeKey(const ConstTuple& key) const override;

private:
    // The plaintext of an encrypted value; empty without a key lookup when the ciphertext is.
    SecureString Decrypt(const EncryptedAttributeValue& value, const LinkId& link) const;
    // The plaintext or the whole stream into `content`.
    void Resolve(const FsEntryAttributeValue& value, const LinkId& link,
                 BasicMutableBuffer& content) const;

    // Declared so that destruction releases the reader, then the crypto manager, then the helper.
    FsCryptoContextBase* context;
    std::unique_ptr<AttributeKvHelperBase> helper;
    std::unique_ptr<AttributeCryptoManagerBase> cryptoManager;
    std::unique_ptr<DataStreamReaderBase> reader;
};
