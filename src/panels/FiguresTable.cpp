// SPDX-License-Identifier: GPL-3.0-or-later
#include "panels/FiguresTable.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>

namespace voltrace {

namespace {

// The best pixel's band and the spread rows' band: light enough that the
// text keeps its contrast.
const QColor kBestBand(0xDD, 0xEE, 0xDD);
// Used for rows whose kind is not Pixel, unless the row is also marked best: setRows tests best
// first, so kBestBand wins.
const QColor kSpreadBand(0xEB, 0xED, 0xF5);

// A header title over two lines, the unit under the name, so a column is as
// wide as its numbers rather than its title.
QString twoLineTitle(const QString& title) {
    // Splits at the first " (" and drops that space: "Area (cm2)" has it at index 4, giving "Area"
    // over "(cm2)". A title without a bracketed unit comes back unchanged, on one line.
    const int unit = title.indexOf(QStringLiteral(" ("));
    if (unit < 0)
        return title;
    return title.left(unit) + QLatin1Char('\n') + title.mid(unit + 1);
}

} // namespace

FiguresTable::FiguresTable(QWidget* parent) : QTableWidget(parent) {
    setObjectName(QStringLiteral("figures_table"));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(false);
    setWordWrap(false);
    verticalHeader()->setVisible(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);

    auto* copy = new QAction(QStringLiteral("Copy"), this);
    copy->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to the table's own focus, so Copy in another widget of the window is not
    // taken over. While focused, event() claims the key first and keyPressEvent does the copying;
    // this action serves the context menu.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, &FiguresTable::copySelection);
    addAction(copy);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void FiguresTable::setColumns(const QStringList& column_titles, const QVector<bool>& numeric) {
    titles = column_titles;
    numeric_columns = numeric;
    // setRows reads numeric_columns at every title's index, so the list must be as long as the
    // titles. A shorter list is filled up with false, which left-aligns the remaining columns; a
    // longer one is cut.
    numeric_columns.resize(titles.size());
    clearRows();
    setColumnCount(titles.size());
    for (int c = 0; c < titles.size(); ++c) {
        auto* item = new QTableWidgetItem(twoLineTitle(titles[c]));
        item->setToolTip(titles[c]);
        setHorizontalHeaderItem(c, item);
    }
}

// Needs setColumns first, since the titles decide how many cells are built; cells of a row beyond
// the last title are not shown. Each call makes new items, and setItem hands them to the table,
// which deletes the ones they replace.
void FiguresTable::setRows(const QVector<Row>& new_rows) {
    rows = new_rows;
    clearSelection();
    setRowCount(rows.size());
    for (int r = 0; r < rows.size(); ++r) {
        const Row& row = rows[r];
        QFont font = this->font();
        font.setBold(row.best);
        font.setItalic(row.kind != RowKind::Pixel);
        for (int c = 0; c < titles.size(); ++c) {
            // A missing cell still gets an item with empty text, so the row's band and font run
            // across the full width.
            auto* item = new QTableWidgetItem(c < row.cells.size() ? row.cells[c] : QString());
            item->setTextAlignment(Qt::AlignVCenter |
                                   (numeric_columns[c] ? Qt::AlignRight : Qt::AlignLeft));
            item->setFont(font);
            if (row.best) {
                item->setBackground(kBestBand);
                item->setToolTip(QStringLiteral("Best pixel of the run"));
            } else if (row.kind != RowKind::Pixel) {
                item->setBackground(kSpreadBand);
            }
            setItem(r, c, item);
        }
    }
}

void FiguresTable::clearRows() {
    rows.clear();
    clearSelection();
    setRowCount(0);
}

QString FiguresTable::selectedText() const {
    QVector<int> picked;
    // selectedRows gives the rows in no promised order, for instance 3 before 1 after Ctrl-clicks,
    // hence the sort below before any text is built.
    for (const QModelIndex& index : selectionModel()->selectedRows())
        picked.append(index.row());
    if (picked.isEmpty())
        return QString();
    std::sort(picked.begin(), picked.end());
    // Takes the stored titles rather than the header items' text: those may hold a line break from
    // twoLineTitle, which would split the header line in the copied text.
    QString text = titles.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const int r : picked) {
        QStringList cells;
        for (int c = 0; c < titles.size(); ++c) {
            const QTableWidgetItem* cell = item(r, c);
            cells.append(cell ? cell->text() : QString());
        }
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    return text;
}

void FiguresTable::copySelection() {
    const QString text = selectedText();
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

bool FiguresTable::event(QEvent* event) {
    // Ctrl+C belongs to the table while it has the focus, whatever else of
    // the window would take it.
    if (event->type() == QEvent::ShortcutOverride &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        // Accepting the override tells Qt to skip shortcut handling and deliver the same key press
        // as an ordinary key event, which then reaches keyPressEvent.
        event->accept();
        return true;
    }
    return QTableWidget::event(event);
}

void FiguresTable::keyPressEvent(QKeyEvent* event) {
    // The item view's own Copy takes the current cell alone.
    if (event->matches(QKeySequence::Copy)) {
        // Returns without calling the base class, whose own copy would replace the clipboard text
        // just set. With no selection the clipboard keeps its content, yet the key still counts as
        // handled.
        copySelection();
        event->accept();
        return;
    }
    QTableWidget::keyPressEvent(event);
}

} // namespace voltrace
