/*
 * Builds and fills table widgets from one array of column descriptions, which ties each title to a
 * string field of the row type. SetUpGrid must run first, since FillGrid takes its column count
 * from the grid, and both need the same array.
 */
#pragma once

#include <QHeaderView>
#include <QTableWidget>
#include <QTableWidgetItem>

#include <cstddef>
#include <string>
#include <vector>

// The read-only grids of the dialogs: one column per field of a row, a title each, one line of
// text per row.
template <typename Row> struct GridColumn {
    const char* title;
    // A pointer to member, so FillGrid can read the field from any row without knowing its name.
    std::string Row::*field;
    int width;
    Qt::Alignment titleAlignment = Qt::AlignLeft;
};

template <typename Row, std::size_t N>
void SetUpGrid(QTableWidget* grid, const GridColumn<Row> (&columns)[N], bool boldTitles) {
    grid->setColumnCount(static_cast<int>(N));
    QFont titleFont = grid->horizontalHeader()->font();
    titleFont.setBold(boldTitles);
    for (int column = 0; column < grid->columnCount(); ++column) {
        auto* title = new QTableWidgetItem(QString::fromUtf8(columns[column].title));
        title->setTextAlignment(columns[column].titleAlignment | Qt::AlignVCenter);
        title->setFont(titleFont);
        // The grid takes ownership of the item.
        grid->setHorizontalHeaderItem(column, title);
        grid->setColumnWidth(column, columns[column].width);
    }
    grid->horizontalHeader()->setHighlightSections(false);
    grid->verticalHeader()->hide();
    // Rows fit one line of text plus 4 pixels: a font height of 16 gives 20.
    grid->verticalHeader()->setMinimumSectionSize(grid->fontMetrics().height() + 4);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
}

// Shows the rows, the first one selected.
template <typename Row, std::size_t N>
void FillGrid(QTableWidget* grid, const std::vector<Row>& rows, const GridColumn<Row> (&columns)[N]) {
    // Removes the cells but keeps the header items from SetUpGrid.
    grid->clearContents();
    grid->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < grid->rowCount(); ++row)
        for (int column = 0; column < grid->columnCount(); ++column)
            grid->setItem(row, column,
                          new QTableWidgetItem(QString::fromStdString(rows[row].*columns[column].field)));
    // An empty list has no row to select.
    if (grid->rowCount() > 0)
        grid->selectRow(0);
}
