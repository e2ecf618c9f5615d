#pragma once

#include <QWidget>

namespace brimvale {

/// The screen of a tab whose own screen is not built yet: an empty area with the tab's title. Main thread.
class PlaceholderScreen : public QWidget
{
    Q_OBJECT

public:
    explicit PlaceholderScreen(const QString& title, QWidget* parent = nullptr);

    const QString& title() const { return m_title; }

private:
    QString m_title;
};

} // namespace brimvale
