#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;

namespace brimvale {

class DiskScannerViewModel;
class ElidedLabel;

/// The bar above the chart: Home and Back, the name and size of the folder shown, and the number of marked
/// items with a button that clears the marks. Reads and changes only the model's navigation and marks.
/// Main thread only.
class NavigationBar : public QWidget
{
    Q_OBJECT

public:
    explicit NavigationBar(DiskScannerViewModel* viewModel, QWidget* parent = nullptr);

    QToolButton* homeButton() const { return m_home; }
    QToolButton* backButton() const { return m_back; }
    /// The folder's name: cut short with "…" when the bar is too narrow for it.
    ElidedLabel* titleLabel() const { return m_title; }
    QLabel* sizeLabel() const { return m_size; }
    QLabel* selectionLabel() const { return m_selection; }
    QPushButton* clearButton() const { return m_clear; }

private:
    void update();

    DiskScannerViewModel* m_viewModel; // not owned; outlives the bar
    QToolButton* m_home;
    QToolButton* m_back;
    ElidedLabel* m_title;
    QLabel* m_size;
    QLabel* m_selection;
    QPushButton* m_clear;
};

} // namespace brimvale
