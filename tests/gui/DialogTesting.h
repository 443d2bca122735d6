#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Ends a dialog that a step left open, so that a failing test cannot hang in exec().
constexpr int LeftOpen = -1;

// Runs `inside` from the dialog's own modal loop (queued before exec(), no timers) and returns
// what exec() returned. `inside` may end the dialog, or destroy it through its parent.
inline int ExecWhile(QDialog& dialog, std::function<void()> inside) {
    QPointer<QDialog> guard(&dialog);
    QMetaObject::invokeMethod(
        qApp,
        [guard, inside = std::move(inside)] {
            inside();
            if (guard && guard->isVisible()) {
                ADD_FAILURE() << "the dialog is still open";
                guard->done(LeftOpen);
            }
        },
        Qt::QueuedConnection);
    return dialog.exec();
}

template <typename Widget> Widget* Child(const QWidget& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << "no " << name;
    return widget;
}

// A grid as the user reads it, row by row, cells in column order.
inline std::vector<std::vector<std::string>> GridCells(const QTableWidget& grid) {
    std::vector<std::vector<std::string>> rows;
    for (int row = 0; row < grid.rowCount(); ++row) {
        std::vector<std::string>& cells = rows.emplace_back();
        for (int column = 0; column < grid.columnCount(); ++column)
            cells.push_back(grid.item(row, column)->text().toStdString());
    }
    return rows;
}

// One text of a dialog as the user must see it.
struct ShownText {
    const char* objectName;
    const char* text;
    bool bold = false;
    bool red = false;
};

// Checks the caption, and the text and style of each label and button named.
inline void ExpectTexts(const QWidget& dialog, const char* caption, std::initializer_list<ShownText> texts) {
    EXPECT_EQ(dialog.windowTitle().toStdString(), caption);
    for (const ShownText& shown : texts) {
        SCOPED_TRACE(shown.objectName);
        auto* widget = dialog.findChild<QWidget*>(QString::fromLatin1(shown.objectName));
        ASSERT_NE(widget, nullptr);
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text().toStdString(), shown.text);
        } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
            EXPECT_EQ(button->text().toStdString(), shown.text);
        } else {
            ADD_FAILURE() << "neither a label nor a button";
        }
        EXPECT_EQ(widget->font().bold(), shown.bold);
        EXPECT_EQ(widget->palette().color(QPalette::WindowText) == QColor(Qt::red), shown.red);
    }
}

inline void Click(const QWidget& dialog, const char* buttonName) {
    if (auto* button = Child<QPushButton>(dialog, buttonName)) {
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

// Enter as the user types it: to the widget that has the focus.
inline void PressEnter(QWidget& dialog) {
    QWidget* focus = dialog.focusWidget();
    QTest::keyClick(focus ? focus : &dialog, Qt::Key_Return);
}

// One way of answering a dialog and the result it must give.
struct Answer {
    const char* how;
    std::function<void(QDialog&)> give;
    int result;
};
