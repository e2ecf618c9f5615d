#pragma once

#include "deletion/CleanupOperation.h"
#include "support/Wait.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

namespace brimvale::test {

/// The texts of the visible labels below `widget` whose object name is `name`, in creation order.
QStringList labelTexts(const QWidget& widget, const QString& name);

/// The `role` values of the rows below `parent` in `model`, as text.
QStringList columnTexts(const QAbstractItemModel& model, int role, const QModelIndex& parent = {});

/// Builders of history records for the screens' tests.
CleanupOperation::Item trashedItem(const char* path, const char* trashPath,
                                   std::optional<std::int64_t> bytes);
CleanupOperation::Item removedItem(const char* path, std::optional<std::int64_t> bytes);
CleanupOperation::Item failedItem(const char* path, const char* error);
CleanupOperation makeOperation(QString source, bool permanent, std::vector<CleanupOperation::Item> items,
                               std::vector<CleanupOperation::VolumeChange> volumes = {{"/", 1000, 1000}});

} // namespace brimvale::test
