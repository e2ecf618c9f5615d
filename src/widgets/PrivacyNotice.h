#pragma once

#include <QString>
#include <QWidget>

namespace brimvale {

/// A fixed note on what a screen reads: a blue symbol, a semibold title and a sentence that wraps, on a
/// light blue rounded band across the width. Its object name is "privacyNotice". The texts are plain
/// text. Main thread only.
class PrivacyNotice : public QWidget
{
public:
    PrivacyNotice(const QString& symbol, const QString& title, const QString& text,
                  QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brimvale
