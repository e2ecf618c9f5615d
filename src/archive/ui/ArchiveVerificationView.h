#pragma once

#include "widgets/PlaceholderScreen.h"

namespace brimvale {

/// The Verify Archive screen, made anew each time its tab is shown and keeping its state only while it is.
/// Minimal on purpose: an empty screen with the tab's title until the archive verifier's own screen
/// replaces this file. Main thread only.
class ArchiveVerificationView : public PlaceholderScreen
{
    Q_OBJECT

public:
    explicit ArchiveVerificationView(QWidget* parent = nullptr)
        : PlaceholderScreen(tr("Verify Archive"), parent)
    {}
};

} // namespace brimvale
