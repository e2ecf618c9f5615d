#pragma once

#include <QWidget>

namespace brimvale {

/// The fixed note on what the live watch reads: a blue raised hand, "Local metadata monitoring" and one
/// sentence, on a light blue rounded band across the width. Main thread.
class LiveWatchPrivacyNotice : public QWidget
{
public:
    explicit LiveWatchPrivacyNotice(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brimvale
