/*
 * Reads and writes the three preferences in the store given, each read falling back to its
 * default.
 */
#include "settings/Preferences.h"

#include <algorithm>
#include <iterator>

namespace brimvale::preferences {

bool hasCompletedOnboarding(const UserDefaults& defaults)
{
    return defaults.boolOr(kHasCompletedOnboardingKey, kDefaultHasCompletedOnboarding);
}

void setHasCompletedOnboarding(bool completed, UserDefaults& defaults)
{
    defaults.setBool(kHasCompletedOnboardingKey, completed);
}

bool skipHiddenFiles(const UserDefaults& defaults)
{
    return defaults.boolOr(kSkipHiddenFilesKey, kDefaultSkipHiddenFiles);
}

void setSkipHiddenFiles(bool skip, UserDefaults& defaults)
{
    defaults.setBool(kSkipHiddenFilesKey, skip);
}

qint64 minimumDuplicateSize(const UserDefaults& defaults)
{
    const qint64 stored = defaults.integerOr(kMinimumDuplicateSizeKey, kDefaultMinimumDuplicateSize);
    const auto among = [stored](const auto& choices) {
        return std::find(std::begin(choices), std::end(choices), stored) != std::end(choices);
    };
    // For example, a stored 10'240 is one of the older choices and is returned as it is, while a
    // stored 5'000 reads as 10'000 yet stays stored.
    return among(kMinimumDuplicateSizeChoices) || among(kOlderMinimumDuplicateSizeChoices)
               ? stored
               : kDefaultMinimumDuplicateSize;
}

void setMinimumDuplicateSize(qint64 bytes, UserDefaults& defaults)
{
    // Stores any byte count unchecked; the read side decides what the scan uses.
    defaults.setInteger(kMinimumDuplicateSizeKey, bytes);
}

} // namespace brimvale::preferences
