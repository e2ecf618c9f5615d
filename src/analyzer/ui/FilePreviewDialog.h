#pragma once

#include "analyzer/ui/FilePreviewContent.h"
#include "scan/FileNode.h"

#include <QDialog>
#include <cstdint>

class QKeyEvent;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace brimvale {

/// The file list's preview of one item, opened with the space bar: a picture, the beginning of a text file
/// in a read-only view, or for anything else its icon; above it the item's name, size and modification
/// date. One window serves every preview: showing another item (or the same one again) replaces what it
/// shows and brings it to the front.
///
/// The file is read on a worker thread; until it arrives the icon is shown, and a result that arrives after
/// another item was asked for is dropped. The name is plain text. The space bar closes it again, as it
/// opened it (Escape too). Main thread only.
class FilePreviewDialog : public QDialog
{
    Q_OBJECT

public:
    explicit FilePreviewDialog(QWidget* parent = nullptr);

    /// Shows `node` (its name, size and date come from the scanned tree; the contents are read anew).
    void showItem(FileNodePtr node);

    /// What is shown now.
    FilePreviewContent::Kind shownKind() const { return m_shownKind; }
    const QLabel& nameLabel() const { return *m_name; }
    const QLabel& detailsLabel() const { return *m_details; }
    const QPlainTextEdit& textView() const { return *m_text; }

Q_SIGNALS:
    /// The contents of the latest item arrived and are shown (for callers that wait on it).
    void contentShown();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showContent(const FilePreviewContent& content);
    void showIcon();

    FileNodePtr m_node;
    std::uint64_t m_request = 0;
    FilePreviewContent::Kind m_shownKind = FilePreviewContent::Kind::other;
    QLabel* m_name = nullptr;          ///< owned by the widget tree
    QLabel* m_details = nullptr;       ///< owned by the widget tree
    QStackedWidget* m_pages = nullptr; ///< owned by the widget tree
    QLabel* m_picture = nullptr;       ///< owned by the widget tree
    QPlainTextEdit* m_text = nullptr;  ///< owned by the widget tree
    QLabel* m_icon = nullptr;          ///< owned by the widget tree
};

} // namespace brimvale
