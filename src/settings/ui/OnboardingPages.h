#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

/// The three fixed pages of the onboarding and the line of the features page. They hold no state and read
/// no model. Main thread only.
namespace brimvale {

/// Greets the user: the application's icon tile, "Welcome to Brimvale" and its subtitle.
class WelcomePage : public QWidget
{
    Q_OBJECT

public:
    explicit WelcomePage(QWidget* parent = nullptr);
};

/// One line of the features page: an icon disc, a title and a description.
class OnboardingFeatureRow : public QWidget
{
    Q_OBJECT

public:
    OnboardingFeatureRow(const QString& icon, const QColor& iconColor, const QString& title,
                         const QString& description, QWidget* parent = nullptr);

    const QString& icon() const { return m_icon; }
    const QString& title() const { return m_title; }

private:
    QString m_icon;
    QString m_title;
};

/// "What Brimvale Can Do": five feature rows in a rounded box.
class FeaturesPage : public QWidget
{
    Q_OBJECT

public:
    explicit FeaturesPage(QWidget* parent = nullptr);
};

/// "You're All Set!" with three quick tips.
class ReadyPage : public QWidget
{
    Q_OBJECT

public:
    explicit ReadyPage(QWidget* parent = nullptr);
};

} // namespace brimvale
