#pragma once

#include "ai/model/AISessionProjectSummary.h"
#include "ai/ui/AISessionRowList.h"

#include <QWidget>

class QToolButton;

namespace brimvale {

/// One project of the AI sessions layer as a card that expands: collapsed, the project's name (with its
/// child-agent count), where it lives, its size in the severity colour and its session count; expanded,
/// every session as a row below. A project without a folder stands for the sessions that name none.
///
/// The rows exist only while the card is expanded: expanding makes the row list, collapsing deletes it.
/// Clicking the label row (or Space and Return with the focus on the card) toggles it. Main thread.
class AISessionProjectCard : public QWidget
{
    Q_OBJECT

public:
    AISessionProjectCard(AISessionProjectSummary project, bool expanded,
                         AISessionRowList::RevealAction reveal, QWidget* parent = nullptr);

    /// `AISessionProjectSummary::id`: the folder's path, or "unmapped".
    const QString& projectID() const { return m_id; }
    const AISessionProjectSummary& project() const { return m_project; }
    bool isExpanded() const { return m_rows != nullptr; }
    void setExpanded(bool expanded);

    /// The session rows; null while collapsed.
    AISessionRowList* rowList() const { return m_rows; }
    /// The button that shows the project folder; null for the sessions without a project.
    QToolButton* revealButton() const { return m_revealButton; }

    /// The texts of the label row, as shown.
    QString sizeText() const;
    QString sessionCountText() const;
    /// "N child agents", or empty when every session is a main session.
    QString childAgentText() const;
    QString locationText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void expandedChanged(bool expanded);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int headerHeight() const;
    void layOutChildren();

    AISessionProjectSummary m_project;
    QString m_id;
    std::int64_t m_totalSize = 0;
    AIHealthSeverity m_severity = AIHealthSeverity::info;
    AISessionRowList::RevealAction m_reveal;
    QToolButton* m_revealButton = nullptr; ///< owned by this widget
    AISessionRowList* m_rows = nullptr;    ///< owned by this widget; null while collapsed
};

} // namespace brimvale
