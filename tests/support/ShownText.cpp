#include "support/ShownText.h"

#include "widgets/ElidedLabel.h"
#include "widgets/GravitationalScanLoadingView.h"
#include "widgets/MetricCard.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QToolButton>

namespace brimvale::test {
namespace {

// Enough of a large list to see how its rows read, without walking a whole disk.
constexpr int maximumRowsPerLevel = 200;
constexpr int maximumDepth = 4;

void add(QStringList& texts, const QString& text)
{
    if (!text.trimmed().isEmpty())
        texts.append(text);
}

void addLabel(QStringList& texts, const QLabel& label)
{
    const QString text = label.text();
    const bool rich = label.textFormat() == Qt::RichText ||
                      (label.textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    add(texts, rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text);
}

void addActions(QStringList& texts, const QList<QAction*>& actions, QSet<const QMenu*>& seenMenus)
{
    for (const QAction* action : actions) {
        if (action->isSeparator())
            continue;
        add(texts, QString(action->text()).remove(QLatin1Char('&')));
        if (action->toolTip() != QString(action->text()).remove(QLatin1Char('&')))
            add(texts, action->toolTip());
        if (const QMenu* menu = action->menu(); menu && !seenMenus.contains(menu)) {
            seenMenus.insert(menu);
            add(texts, menu->title());
            addActions(texts, menu->actions(), seenMenus);
        }
    }
}

void addModel(QStringList& texts, const QAbstractItemModel& model, const QModelIndex& parent, int depth)
{
    const int rows = std::min(model.rowCount(parent), maximumRowsPerLevel);
    const int columns = model.columnCount(parent);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const QModelIndex index = model.index(row, column, parent);
            for (const int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)}) {
                const QVariant value = model.data(index, role);
                if (value.typeId() == QMetaType::QString)
                    add(texts, value.toString());
            }
            if (column == 0 && depth < maximumDepth && model.hasChildren(index))
                addModel(texts, model, index, depth + 1);
        }
    }
}

void addWidget(QStringList& texts, const QWidget& widget, QSet<const QMenu*>& seenMenus)
{
    if (widget.isWindow())
        add(texts, widget.windowTitle());
    add(texts, widget.toolTip());
    if (const auto* label = qobject_cast<const QLabel*>(&widget))
        addLabel(texts, *label);
    else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget))
        add(texts, QString(button->text()).remove(QLatin1Char('&')));
    else if (const auto* edit = qobject_cast<const QLineEdit*>(&widget)) {
        add(texts, edit->text());
        add(texts, edit->placeholderText());
    } else if (const auto* rich = qobject_cast<const QTextEdit*>(&widget))
        add(texts, rich->toPlainText());
    else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&widget))
        add(texts, plain->toPlainText());
    else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        for (int i = 0; i < combo->count(); ++i)
            add(texts, combo->itemText(i));
    } else if (const auto* tabs = qobject_cast<const QTabBar*>(&widget)) {
        for (int i = 0; i < tabs->count(); ++i) {
            add(texts, tabs->tabText(i));
            add(texts, tabs->tabToolTip(i));
        }
    } else if (const auto* group = qobject_cast<const QGroupBox*>(&widget))
        add(texts, group->title());
    else if (const auto* elided = dynamic_cast<const ElidedLabel*>(&widget))
        add(texts, elided->text());
    else if (const auto* loader = dynamic_cast<const GravitationalScanLoadingView*>(&widget)) {
        add(texts, loader->title());
        add(texts, loader->subtitle());
    } else if (const auto* card = dynamic_cast<const MetricCard*>(&widget)) {
        add(texts, card->title());
        add(texts, card->value());
        add(texts, card->detail());
    }
    if (const auto* view = qobject_cast<const QAbstractItemView*>(&widget); view && view->model()) {
        addModel(texts, *view->model(), view->rootIndex(), 0);
        if (const auto* header = qobject_cast<const QHeaderView*>(&widget)) {
            for (int section = 0; section < header->count(); ++section)
                add(texts, header->model()->headerData(section, header->orientation()).toString());
        }
    }
    addActions(texts, widget.actions(), seenMenus);
    if (const auto* tool = qobject_cast<const QToolButton*>(&widget);
        tool && tool->menu() && !seenMenus.contains(tool->menu())) {
        seenMenus.insert(tool->menu());
        addActions(texts, tool->menu()->actions(), seenMenus);
    }
}

} // namespace

QStringList shownTexts(const QWidget& root)
{
    QStringList texts;
    QSet<const QMenu*> seenMenus;
    addWidget(texts, root, seenMenus);
    for (const QWidget* widget : root.findChildren<QWidget*>())
        addWidget(texts, *widget, seenMenus);
    return texts;
}

QStringList textProblems(const QStringList& texts)
{
    static const QRegularExpression foreign(
        QStringLiteral(R"(\bMac\b|macOS|\bFinder\b|Full Disk Access|secure access|bookmark|Quick Look|)"
                       R"(startup disk|\bZero KB\b)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression maybePlural(QStringLiteral(R"(\w\(s\))"));
    static const QRegularExpression oneOfMany(QStringLiteral(
        R"((?<![\d.,])\b1 (files|folders|items|errors|entries|sessions|projects|locations|processes|changes|)"
        R"(findings|copies|groups|tools|records|warnings|bytes|days|months|years)\b)"));
    static const QRegularExpression longNumber(QStringLiteral(R"(^\D{0,2}\d{5,}\D{0,2}$)"));
    static const QRegularExpression space(QStringLiteral(R"(\s+)"));

    QStringList problems;
    for (const QString& text : texts) {
        const QString quoted = QLatin1Char('"') + text + QLatin1Char('"');
        if (const auto match = foreign.match(text); match.hasMatch())
            problems.append(
                QStringLiteral("another system's word \"%1\" in %2").arg(match.captured(), quoted));
        if (maybePlural.match(text).hasMatch())
            problems.append(QStringLiteral("\"(s)\" in ") + quoted);
        if (const auto match = oneOfMany.match(text); match.hasMatch())
            problems.append(QStringLiteral("plural after one (\"%1\") in %2").arg(match.captured(), quoted));
        const QStringList words = text.split(space, Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString& word = words[i];
            if (word.contains(QLatin1Char('/')) || (i > 0 && words[i - 1] == QLatin1String("PID")))
                continue;
            if (longNumber.match(word).hasMatch())
                problems.append(QStringLiteral("ungrouped number \"%1\" in %2").arg(word, quoted));
        }
    }
    problems.removeDuplicates();
    return problems;
}

QStringList shownTextProblems(const QWidget& root)
{
    return textProblems(shownTexts(root));
}

} // namespace brimvale::test
