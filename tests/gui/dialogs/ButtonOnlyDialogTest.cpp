/*
 * Runs the same checks on several dialogs that share one contract: a title bar without buttons, a
 * fixed size, centring on the parent window, and an answer that only a button can give. Each kind
 * pairs a name with a factory, and the fixture builds that kind on a visible parent window before
 * each test body. Layout checks show the dialog first, since sizes and positions settle only then,
 * while the closing checks drive it through ExecWhile and look at the result code.
 */
#include "gui/dialogs/TF_Rinnovo_Comunicazione.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerDaysGone.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerSalvataggio.h"
#include "gui/dialogs/TF_Rinnovo_NetFiles.h"

#include "gui/DialogTesting.h"

#include <QLabel>
#include <QTest>

#include <cstdlib>
#include <memory>

namespace {

// The factory returns the base class pointer, so the tests see only what QDialog offers and a
// further dialog needs just one more entry in the table.
struct DialogKind {
    const char* name;
    std::function<std::unique_ptr<QDialog>(QWidget* parent)> create;
};

const DialogKind Kinds[] = {
    {"DisclaimerSalvataggio",
     [](QWidget* parent) { return std::make_unique<TF_Rinnovo_DisclaimerSalvataggio>(parent); }},
    {"DisclaimerDaysGone",
     [](QWidget* parent) { return std::make_unique<TF_Rinnovo_DisclaimerDaysGone>(parent); }},
    {"Comunicazione", [](QWidget* parent) { return std::make_unique<TF_Rinnovo_Comunicazione>(parent); }},
    {"NetFiles", [](QWidget* parent) { return std::make_unique<TF_Rinnovo_NetFiles>(parent); }},
};

// GoogleTest finds this by argument lookup and prints the name in failure messages; without it the
// parameter would appear as raw bytes.
void PrintTo(const DialogKind& kind, std::ostream* out) {
    *out << kind.name;
}

class EveryDialog : public ::testing::TestWithParam<DialogKind> {
protected:
    void SetUp() override {
        // Away from the screen centre, where a dialog without a parent would go.
        m_window.setGeometry(100, 100, 700, 500);
        m_window.show();
        m_dialog = GetParam().create(&m_window);
    }

    // The window must be declared before the dialog. Members are destroyed in reverse, so the
    // dialog goes first; the other way round the parent would delete its child and the unique_ptr
    // would delete it again.
    QWidget m_window;
    std::unique_ptr<QDialog> m_dialog;
};

TEST_P(EveryDialog, TitleBarHasNoButtons) {
    const Qt::WindowFlags flags = m_dialog->windowFlags();
    // With this hint Qt adds no default title bar controls, so the flags name exactly what is
    // shown.
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
    for (Qt::WindowType button :
         {Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint, Qt::WindowMinimizeButtonHint,
          Qt::WindowMaximizeButtonHint, Qt::WindowContextHelpButtonHint}) {
        EXPECT_FALSE(flags.testFlag(button)) << std::hex << button;
    }
}

TEST_P(EveryDialog, FixedSizeCentredOnTheWindowInTahoma) {
    m_dialog->show();
    EXPECT_EQ(m_dialog->minimumSize(), m_dialog->maximumSize());
    EXPECT_EQ(m_dialog->size(), m_dialog->minimumSize());

    // Without a window manager (Xvfb) Qt centres allowing for a title bar of 10 x 40 pixels it
    // cannot measure; offscreen the centres match.
    const QPoint offset = m_dialog->frameGeometry().center() - m_window.frameGeometry().center();
    // With no frames the window's centre is (449, 349), so the dialog's centre may lie between 439
    // and 459 across and 309 and 389 down.
    EXPECT_LE(std::abs(offset.x()), 10) << offset.x();
    EXPECT_LE(std::abs(offset.y()), 40) << offset.y();

    for (const QPushButton* button : m_dialog->findChildren<QPushButton*>()) {
        EXPECT_EQ(button->font().family(), QStringLiteral("Tahoma"));
        EXPECT_EQ(button->font().pointSize(), 8);
    }
}

// The size is fixed, so a fallback font wider than Tahoma must not cut any text off.
TEST_P(EveryDialog, EveryTextFitsItsPlace) {
    m_dialog->show();
    for (const QLabel* label : m_dialog->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) {
            continue;
        }
        SCOPED_TRACE(label->objectName().toStdString());
        // The height of a wrapped label depends on its width, so it is measured at the width it
        // really has.
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        } else {
            EXPECT_GE(label->width(), label->sizeHint().width());
            EXPECT_GE(label->height(), label->sizeHint().height());
        }
    }
    for (const QPushButton* button : m_dialog->findChildren<QPushButton*>()) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_GE(button->width(), button->sizeHint().width());
    }
}

// Escape and close requests leave the dialog open; ending it without a button (hidden by the
// program, or destroyed with its window) gives Rejected, which callers read as Cancel.
TEST_P(EveryDialog, OnlyButtonsAnswerAndAnyOtherEndIsRejected) {
    const int result = ExecWhile(*m_dialog, [this] {
        EXPECT_EQ(QApplication::activeModalWidget(), m_dialog.get());
        // Keys go to the focused child, as from a real keyboard, or to the dialog itself if
        // nothing has the focus.
        QWidget* focus = m_dialog->focusWidget() ? m_dialog->focusWidget() : m_dialog.get();
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_TRUE(m_dialog->isVisible()) << "Escape";
        EXPECT_FALSE(m_dialog->close());
        EXPECT_TRUE(m_dialog->isVisible()) << "close request";
        m_dialog->hide();
    });
    EXPECT_EQ(result, QDialog::Rejected);
}

TEST_P(EveryDialog, DestroyedWithItsWindowWhileOpenIsRejected) {
    auto* window = new QWidget;
    window->show();
    // The parent window deletes the dialog here, so release() gives up ownership; a unique_ptr
    // would delete it a second time.
    QDialog* dialog = GetParam().create(window).release();
    EXPECT_EQ(ExecWhile(*dialog, [window] { delete window; }), QDialog::Rejected);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Dialogs, EveryDialog, ::testing::ValuesIn(Kinds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
