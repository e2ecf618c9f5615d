#pragma once

#include "platform/UserDefaults.h"

#include <QString>
#include <QtGlobal>

/// The three preferences that Settings and the onboarding own, with their stored keys (must not change)
/// and the value a missing key, or a value of another kind, reads as. Each function works on the store it
/// is given, the user's standard store by default. Any thread (the store is thread-safe); the user
/// interface calls them on the main thread.
namespace brimvale::preferences {

/// false: the onboarding is shown at start; true: the main view.
inline const QString kHasCompletedOnboardingKey = QStringLiteral("hasCompletedOnboarding");
/// Read when a folder scan starts; a startup-disk scan always includes hidden files.
inline const QString kSkipHiddenFilesKey = QStringLiteral("skipHiddenFiles");
/// Bytes; the duplicate scan's minimum file size.
inline const QString kMinimumDuplicateSizeKey = QStringLiteral("minimumDuplicateSize");

constexpr bool kDefaultHasCompletedOnboarding = false;
constexpr bool kDefaultSkipHiddenFiles = true;
/// "10 KB".
constexpr qint64 kDefaultMinimumDuplicateSize = 10'000;
/// The minimum sizes Settings offers: 1 KB, 10 KB, 100 KB, 1 MB, 10 MB, in the decimal units of every size
/// shown (1 KB = 1,000 bytes), so that a file shown as "10 KB" is never below "10 KB".
constexpr qint64 kMinimumDuplicateSizeChoices[] = {1'000, 10'000, 100'000, 1'000'000, 10'000'000};
/// The sizes earlier versions offered (the same labels, in binary units). A stored one keeps its byte count.
constexpr qint64 kOlderMinimumDuplicateSizeChoices[] = {1'024, 10'240, 102'400, 1'048'576, 10'485'760};

bool hasCompletedOnboarding(const UserDefaults& defaults = UserDefaults::standard());
void setHasCompletedOnboarding(bool completed, UserDefaults& defaults = UserDefaults::standard());

bool skipHiddenFiles(const UserDefaults& defaults = UserDefaults::standard());
void setSkipHiddenFiles(bool skip, UserDefaults& defaults = UserDefaults::standard());

/// The stored size when it is one of `kMinimumDuplicateSizeChoices` or `kOlderMinimumDuplicateSizeChoices`,
/// else the default: a value Settings does not show (a negative one would admit files of any size) is never
/// what the scan uses while Settings shows another. Such a value stays stored until the user picks a size.
qint64 minimumDuplicateSize(const UserDefaults& defaults = UserDefaults::standard());
void setMinimumDuplicateSize(qint64 bytes, UserDefaults& defaults = UserDefaults::standard());

} // namespace brimvale::preferences
