#include "ai/model/LocalizedCompare.h"

#include "base/NameCollator.h"

namespace brimvale {

int localizedCaseInsensitiveCompare(const QString& a, const QString& b)
{
    // A collator is not safe to share between threads, and making one costs far more than a comparison.
    thread_local QCollator collator = nameCollator(false);
    return collator.compare(a, b);
}

} // namespace brimvale
