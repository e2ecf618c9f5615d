#pragma once

#include <QDialog>
#include <QList>

class QPushButton;
class QScrollArea;

namespace brimvale {

class PolicySection;

/// The privacy policy: fixed text in a scrolling column of titled sections, with "Done" as the only
/// control. It reads no model and changes nothing.
///
/// The host presents it as a window-modal sheet over the main window (`open()`), at 600 × 700 and never
/// smaller than 500 × 600, both within the room of a smaller screen (see `ScreenFit`); "Done" (or Escape)
/// closes it with `accept()`/`reject()`, and the host learns of it through `finished`. Choosing "Privacy
/// Policy" again should present a new instance, e.g. one created with `Qt::WA_DeleteOnClose`. Main thread
/// only.
class PrivacyPolicyView : public QDialog
{
    Q_OBJECT

public:
    explicit PrivacyPolicyView(QWidget* parent = nullptr);

    QScrollArea* scrollArea() const { return m_scrollArea; }
    QPushButton* doneButton() const { return m_doneButton; }
    QList<PolicySection*> sections() const;

private:
    QScrollArea* m_scrollArea = nullptr;
    QPushButton* m_doneButton = nullptr;
};

} // namespace brimvale
