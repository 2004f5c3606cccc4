#include "FileSystem/Preloader/V3/PreloadManagerV3.h"

#include "Common/BasicTypes/ExceptionWrapper.h"
#include "Common/BasicTypes/Exceptions.h"
#include "FileSystem/Preloader/GetRequestPreloader.h"
#include "FileSystem/Preloader/UnpinPreloader.h"

std::unique_ptr<Preloader> PreloadManagerV3::CreatePreloader(const Preloader::Params& params) const
{
    switch (params.type)
    {
    case PreloadType::Simulation:
        return CreateSimPreloader(params);
    case PreloadType::Pin:
        return std::make_unique<PinPreloader>(params);
    case PreloadType::Unpin:
        return std::make_unique<UnpinPreloader>(params, AwaitGetPinnedRootIds());
    default:
        break;
    }
    THROW_EXCEPTION(AssertionFailedException("Invalid preloader type."));
}
