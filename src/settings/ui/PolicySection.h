#pragma once

#include "settings/ui/SettingsLook.h"

#include <QString>

namespace brimvale {

/// One titled section of the privacy policy: the title with its symbol in the headline style, and the
/// content below it in full, wrapped to the available width and never cut, on a rounded card. Title and
/// content are shown verbatim as plain text. Main thread only.
class PolicySection : public settingslook::Card
{
    Q_OBJECT

public:
    PolicySection(const QString& title, const QString& icon, const QString& content,
                  QWidget* parent = nullptr);

    const QString& title() const { return m_title; }
    const QString& icon() const { return m_icon; }
    const QString& content() const { return m_content; }

private:
    QString m_title;
    QString m_icon;
    QString m_content;
};

} // namespace brimvale
