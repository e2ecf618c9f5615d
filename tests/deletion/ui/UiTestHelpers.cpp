/*
 * Helpers for the screens' UI tests: two read what a widget or model shows as string lists, and
 * the rest build cleanup history records from C strings, each item holding a path with a trash
 * path, byte count or error text.
 */
#include "UiTestHelpers.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace brimvale::test {

QStringList labelTexts(const QWidget& widget, const QString& name)
{
    QStringList texts;
    for (const QLabel* label : widget.findChildren<QLabel*>(name)) {
        // isVisibleTo judges visibility relative to widget, so labels count even when widget
        // itself was never shown.
        if (label->isVisibleTo(&widget))
            texts << label->text();
    }
    return texts;
}

QStringList columnTexts(const QAbstractItemModel& model, int role, const QModelIndex& parent)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(parent); ++row)
        texts << model.index(row, 0, parent).data(role).toString();
    return texts;
}

CleanupOperation::Item trashedItem(const char* path, const char* trashPath, std::optional<std::int64_t> bytes)
{
    // A null trashPath gives an item with no trash path.
    return {path, trashPath ? std::optional<std::filesystem::path>(trashPath) : std::nullopt, bytes,
            std::nullopt};
}

CleanupOperation::Item removedItem(const char* path, std::optional<std::int64_t> bytes)
{
    return {path, std::nullopt, bytes, std::nullopt};
}

CleanupOperation::Item failedItem(const char* path, const char* error)
{
    return {path, std::nullopt, std::nullopt, QString::fromUtf8(error)};
}

CleanupOperation makeOperation(QString source, bool permanent, std::vector<CleanupOperation::Item> items,
                               std::vector<CleanupOperation::VolumeChange> volumes)
{
    CleanupOperation operation;
    operation.id = QUuid::createUuid();
    // Fixed times make each record's times equal on every run; only the id differs.
    operation.startedAt = QDateTime(QDate(2025, 3, 4), QTime(11, 58), Qt::UTC);
    operation.finishedAt = QDateTime(QDate(2025, 3, 4), QTime(12, 0), Qt::UTC);
    operation.source = std::move(source);
    operation.permanent = permanent;
    operation.items = std::move(items);
    operation.volumes = std::move(volumes);
    return operation;
}

} // namespace brimvale::test
