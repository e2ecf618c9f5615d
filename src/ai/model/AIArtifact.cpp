#include "ai/model/AIArtifact.h"

#include "ai/model/PathText.h"

namespace brimvale {

QString AIArtifact::id() const
{
    return toRaw(tool) + QLatin1Char(':') + pathText(url);
}

} // namespace brimvale
