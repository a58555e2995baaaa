// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QStringList>
#include <QTableWidget>
#include <QVector>

namespace voltrace {

// The table of a run's solar-cell figures: one row per pixel and sweep leg,
// then the mean and the standard deviation rows, with the best pixel's row
// in bold on a tinted band. It shows texts it is given and nothing more; the
// presenter works out the figures and their digits. Numbers are
// right-aligned and the columns as wide as their contents. Selected rows
// go to the clipboard with Ctrl+C (and the context menu's Copy) as
// tab-separated lines under the header line, for a spreadsheet.
class FiguresTable : public QTableWidget {
    Q_OBJECT
public:
    enum class RowKind { Pixel, Mean, Deviation };
    struct Row {
        QStringList cells; // in the columns' order; missing cells are empty
        RowKind kind = RowKind::Pixel;
        bool best = false; // the best pixel of the run
    };

    explicit FiguresTable(QWidget* parent = nullptr);

    // The column titles as the summary file writes them, and whether each
    // column holds numbers (right-aligned). Empties the rows.
    void setColumns(const QStringList& titles, const QVector<bool>& numeric);
    QStringList columnTitles() const { return titles; }
    // Replaces the rows; the selection goes.
    void setRows(const QVector<Row>& rows);
    void clearRows();
    QVector<Row> shownRows() const { return rows; }

    // The header line and the selected rows, in the table's order, cells
    // joined by tabs and lines ended by "\n"; empty when nothing is selected.
    QString selectedText() const;
    // Puts selectedText() on the clipboard; nothing happens without a
    // selection.
    void copySelection();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QStringList titles;
    QVector<bool> numeric_columns;
    QVector<Row> rows;
};

} // namespace voltrace
