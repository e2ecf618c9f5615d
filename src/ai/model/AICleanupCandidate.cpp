/*
 * Builds a Safe Clean candidate's identifier, the artifact's tool and path form prefixed with
 * "safe-clean:".
 */
#include "ai/model/AICleanupCandidate.h"

#include "ai/model/PathText.h"

namespace brimvale {

QString AICleanupCandidate::id() const
{
    return QStringLiteral("safe-clean:") + toRaw(tool) + QLatin1Char(':') + pathText(url);
}

} // namespace brimvale
