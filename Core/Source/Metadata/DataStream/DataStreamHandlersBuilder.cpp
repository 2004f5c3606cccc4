#include "Metadata/DataStream/DataStreamHandlersBuilder.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/InvalidConfigException.h"
#include "Metadata/DataStream/NullDataStreamReader.h"
#include "Metadata/DataStream/NullDataStreamWriter.h"

std::unique_ptr<DataStreamReaderBase> DataStreamHandlersBuilder::BuildReader(const Params& params,
                                                                             const ReaderInterface&)
{
    if (params.version == FilespaceVersion::Unknown)
    {
        THROW_EXCEPTION(InvalidConfigException());
    }
    return std::make_unique<NullDataStreamReader>();
}

std::unique_ptr<DataStreamWriterBase> DataStreamHandlersBuilder::BuildWriter(const Params& params,
                                                                             const WriterInterface&)
{
    if (params.version == FilespaceVersion::Unknown)
    {
        THROW_EXCEPTION(InvalidConfigException());
    }
    return std::make_unique<NullDataStreamWriter>();
}
