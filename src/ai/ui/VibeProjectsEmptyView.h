#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace brimvale {

/// What the projects layer shows in place of cards: "No projects detected" with a "Choose Projects Folder"
/// button when there is no search, or "No matching projects" without a button while there is one. Main
/// thread.
class VibeProjectsEmptyView : public QWidget
{
public:
    VibeProjectsEmptyView(std::function<void()> onAddProjectFolders, QWidget* parent = nullptr);

    void setHasSearch(bool hasSearch);

    QString heading() const;
    QString text() const;
    QPushButton* chooseButton() const { return m_button; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_symbol = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_text = nullptr;
    QPushButton* m_button = nullptr;
};

} // namespace brimvale
