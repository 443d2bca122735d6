/*
 * The wizard's window: it passes clicks, the timer and close requests to the Wizard, and carries
 * out what the wizard wants shown or asked. Events for the wizard go through Dispatch, which does
 * nothing until m_wizard is set. Long work calls Pump, so a second event can arrive while a
 * handler is still running. A stop or a close during the update run is therefore only noted in a
 * flag, and Dispatch acts on it once the run has ended. EndProcess is the way out of the program
 * and does not return.
 */
#include "gui/TF_Rinnovo.h"

#include "common/ExitCodes.h"
#include "common/RinnovoError.h"
#include "gui/SearchAnimation.h"
#include "gui/WizardFont.h"
#include "gui/controls/PrintLink.h"
#include "gui/controls/TNSpeedButton.h"
#include "gui/dialogs/TF_Rinnovo_Comunicazione.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerDaysGone.h"
#include "gui/dialogs/TF_Rinnovo_DisclaimerSalvataggio.h"
#include "gui/dialogs/TF_Rinnovo_LoggedOn.h"
#include "gui/dialogs/TF_Rinnovo_NetFiles.h"
#include "ui_TF_Rinnovo.h"
#include "wizard/HandlerBoundary.h"
#include "wizard/Wizard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <cstdio>
#include <cstdlib>

namespace {

// fromStdString reads the bytes as UTF-8, so texts must reach the view in that encoding.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// The braces fill NetFileRow in the order of its fields, so a change of that order has to be
// followed here.
std::vector<NetFileRow> NetFileRows(const std::vector<platform::TNetFileInfo>& files) {
    std::vector<NetFileRow> rows;
    rows.reserve(files.size());
    for (const platform::TNetFileInfo& file : files)
        rows.push_back(
            {platform::FileUserText(file), file.Path, file.FileId, file.Permissions, file.LockCount});
    return rows;
}

// The product picture of the header, drawn so the program ships no image files.
QPixmap ProductPicture() {
    QPixmap picture(76, 76);
    picture.fill(Qt::white);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 76, 76);
    fill.setColorAt(0, QColor(0, 102, 179));
    fill.setColorAt(1, QColor(0, 51, 102));
    painter.setBrush(fill);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRectF(4, 4, 68, 68));
    painter.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // arc starts at 30 degrees and spans 300, which leaves a gap of 60 degrees on the right, and
    // the two lines below draw an arrow tip near its upper end.
    painter.drawArc(QRectF(18, 18, 40, 40), 30 * 16, 300 * 16);
    painter.drawLine(QPointF(52, 18), QPointF(56, 28));
    painter.drawLine(QPointF(56, 28), QPointF(46, 30));
    return picture;
}

} // namespace

// A caller may pass its own way of ending the process. setupUi has to run before the rest of the
// body, which works on the widgets it creates.
TF_Rinnovo::TF_Rinnovo(QWidget* parent, std::function<void(int)> endProcess)
    : QWidget(parent), m_ui(std::make_unique<Ui::TF_Rinnovo>()), m_endProcess(std::move(endProcess)) {
    if (!m_endProcess)
        m_endProcess = [](int code) {
            // _Exit runs no destructors or exit handlers and need not write out buffered C
            // streams, so they are flushed first.
            std::fflush(nullptr);
            std::_Exit(code);
        };
    m_ui->setupUi(this);
    setFixedSize(539, 422);
    setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(WizardFont());

    QPalette white = m_ui->panHeader->palette();
    white.setColor(QPalette::Window, Qt::white);
    m_ui->panHeader->setPalette(white);
    m_ui->imgProduct->setPixmap(ProductPicture());
    // A QLabel has no signal for a double click, so eventFilter watches for it.
    m_ui->lbInfoTitle->installEventFilter(this);

    // The animation and the print link are children of placeholder widgets in the form, which
    // delete them. Their size is taken once, which is enough in a window of fixed size.
    m_aniSearch = new SearchAnimation(m_ui->aniSearch);
    m_aniSearch->resize(m_ui->aniSearch->size());
    m_nsbtnPrint = new TNSpeedButton(m_ui->nsbtnPrintPlace);
    m_nsbtnPrint->setObjectName(QStringLiteral("nsbtnPrint"));
    ConfigureAsPrintLink(*m_nsbtnPrint);
    m_nsbtnPrint->setGeometry(0, 0, m_ui->nsbtnPrintPlace->width(), m_ui->nsbtnPrintPlace->height());

    // These stay hidden until the wizard shows them through SetDebugBoxVisible,
    // SetZipProgressVisible and SetDisconnectPanelVisible.
    m_ui->memLog->setVisible(false);
    m_ui->pbZip->setVisible(false);
    m_ui->panDisconnect->setVisible(false);

    m_timTimeout.setObjectName(QStringLiteral("timTimeout"));
    // 45 seconds. The timer is only prepared here and runs once SetTimeoutTimerEnabled starts it.
    m_timTimeout.setInterval(45000);
    ConnectEvents();
}

// Defined here because deleting the form through m_ui needs the complete type from
// ui_TF_Rinnovo.h.
TF_Rinnovo::~TF_Rinnovo() = default;

// Handlers can nest: while the update run pumps events, a click enters Dispatch a second time.
// That inner call finds the run still under way and returns early, so the put-off stop or close is
// left to a call that finds the run ended. The stop comes before the close, as it sets the exit
// code.
template <typename Handler> void TF_Rinnovo::Dispatch(Handler handler) {
    if (!m_wizard)
        return;
    RunHandler(*this, [&] { handler(*m_wizard); });
    if (m_wizard->UpdateRunUnderWay())
        return;
    // A stop signal or a close put off while the update run was under way follows once it has ended.
    if (m_stopSignalled)
        EndProcess(kExitStopped);
    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        close();
    }
}

// Without an update run the program ends at once and the lines below are not reached. With one,
// the run is told to stop, and Dispatch ends the program with kExitStopped when it is over.
void TF_Rinnovo::OperatorStop() {
    if (!m_wizard || !m_wizard->UpdateRunUnderWay())
        EndProcess(kExitStopped);
    // Set before the wizard hears of the stop, so that a message or question raised from then on
    // no longer opens a box.
    m_stopSignalled = true;
    Dispatch([](Wizard& w) { w.OperatorStop(); });
    // Nobody may be in front of the window (a shutdown, a job): what waits for an answer ends.
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
}

// The connections reach the wizard only through Dispatch at the time of the event, so they can be
// made before m_wizard is set.
void TF_Rinnovo::ConnectEvents() {
    auto on = [this](QPushButton* button, void (Wizard::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { Dispatch([handler](Wizard& w) { (w.*handler)(); }); });
    };
    on(m_ui->BtnDownload, &Wizard::BtnDownloadClick);
    on(m_ui->btnNoteAggNext, &Wizard::btnNoteAggNextClick);
    on(m_ui->btnNoteAggPrior, &Wizard::btnNoteAggPriorClick);
    on(m_ui->btnAggOpzionaliPrior, &Wizard::btnAggOpzionaliPriorClick);
    on(m_ui->btnAggOpzionaliNext, &Wizard::btnAggOpzionaliNextClick);
    on(m_ui->btnAnnulla, &Wizard::btnAnnullaClick);
    on(m_ui->Button2, &Wizard::Button2Click);
    on(m_ui->btnFine, &Wizard::btnFineClick);
    on(m_ui->BtnAbort, &Wizard::BtnAbortClick);
    // clicked comes only from the operator; a change made by SetChecked does not emit it and so
    // does not call the handler.
    connect(m_ui->cbPassiveMode, &QCheckBox::clicked, this,
            [this](bool checked) { Dispatch([checked](Wizard& w) { w.cbPassiveModeClick(checked); }); });
    connect(&m_timTimeout, &QTimer::timeout, this,
            [this] { Dispatch([](Wizard& w) { w.timTimeoutTimer(); }); });
    // Printing concerns only the window, so it bypasses the wizard and Dispatch.
    connect(m_nsbtnPrint, &TNSpeedButton::OnClick, this, [this] { PrintNotesPage(); });
}

// Returning true consumes the double click, so the label does not handle it as well. Other events
// go on to the base class.
bool TF_Rinnovo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui->lbInfoTitle && event->type() == QEvent::MouseButtonDblClick) {
        Dispatch([](Wizard& w) { w.lbInfoTitleDblClick(); });
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TF_Rinnovo::closeEvent(QCloseEvent* event) {
    // During the update run the close box stops it, as "Interrompi" does: the window stays until
    // the run has started again what it stopped and shows the results.
    if (m_wizard && m_wizard->UpdateRunUnderWay()) {
        // Qt leaves a window open when its close event is ignored.
        event->ignore();
        // "Fine" pressed while the services start again only waits for that.
        if (!m_closeRequested)
            Dispatch([](Wizard& w) { w.BtnAbortClick(); });
        // Read by Dispatch, which calls close() again after the run. This second close finds no
        // run under way and takes the ordinary path below.
        m_closeAfterRun = true;
        return;
    }
    // The close box behaves like "Annulla"; with a connection still open the program ends at once.
    if (m_wizard && m_wizard->FormClose())
        EndProcess(0);
    event->accept();
}

// The page numbers of nbMain are the values of WizardPage, here and in CurrentPage. Moving a page
// in the form without changing the enumeration would show the wrong one.
void TF_Rinnovo::SelectPage(WizardPage page) {
    m_ui->nbMain->setCurrentIndex(static_cast<int>(page));
}

WizardPage TF_Rinnovo::CurrentPage() const {
    return static_cast<WizardPage>(m_ui->nbMain->currentIndex());
}

void TF_Rinnovo::SetHeader(const std::string& title, const std::string& details) {
    m_ui->lbInfoTitle->setText(Text(title));
    m_ui->lbInfoDetails->setText(Text(details));
}

void TF_Rinnovo::SetCaption(const std::string& caption) {
    setWindowTitle(Text(caption));
}

void TF_Rinnovo::SetApplicationTitle(const std::string& title) {
    // The task bar's name of the window. An application display name would do it too, but Qt
    // appends that to every caption, and the caption must read as the start-up builds it.
    setWindowIconText(Text(title));
}

// The wizard names widgets by their object name in the form. A name that is not found changes
// nothing and raises nothing, so a widget renamed in the form has to be renamed in the callers
// too. The same holds for the progress bars and check boxes below.
void TF_Rinnovo::SetLabel(const std::string& labelName, const std::string& text) {
    if (auto* label = findChild<QLabel*>(Text(labelName)))
        label->setText(Text(text));
}

void TF_Rinnovo::AddResultLine(const std::string& line) {
    m_ui->memUserLog->appendPlainText(Text(line));
}

// Lines are also collected while the box is hidden, and appear when it is made visible.
void TF_Rinnovo::AddDebugLine(const std::string& line) {
    m_ui->memLog->appendPlainText(Text(line));
}

void TF_Rinnovo::SetDebugBoxVisible(bool visible) {
    m_ui->memLog->setVisible(visible);
}

void TF_Rinnovo::SetProgress(const std::string& barName, int position) {
    if (auto* bar = findChild<QProgressBar*>(Text(barName)))
        bar->setValue(position);
}

// QProgressBar ignores a position outside its range, so a larger maximum has to be set before the
// positions that need it.
void TF_Rinnovo::SetProgressMax(const std::string& barName, int maximum) {
    if (auto* bar = findChild<QProgressBar*>(Text(barName)))
        bar->setMaximum(maximum);
}

// Stops at the maximum: with a maximum of 10, a step from 9 gives 10 and a further one stays at
// 10.
void TF_Rinnovo::StepProgress(const std::string& barName) {
    if (auto* bar = findChild<QProgressBar*>(Text(barName)))
        bar->setValue(std::min(bar->value() + 1, bar->maximum()));
}

void TF_Rinnovo::SetZipProgressVisible(bool visible) {
    m_ui->pbZip->setVisible(visible);
}

// Panel 0 is the first one; any other number writes to the second.
void TF_Rinnovo::SetStatusPanel(int panel, const std::string& text) {
    (panel == 0 ? m_ui->sbStatusPanel0 : m_ui->sbStatusPanel1)->setText(Text(text));
}

void TF_Rinnovo::SetChecked(const std::string& checkBoxName, bool checked) {
    if (auto* box = findChild<QCheckBox*>(Text(checkBoxName)))
        box->setChecked(checked);
}

// A name that is not found counts as not ticked.
bool TF_Rinnovo::IsChecked(const std::string& checkBoxName) const {
    auto* box = findChild<QCheckBox*>(Text(checkBoxName));
    return box && box->isChecked();
}

void TF_Rinnovo::SetAbortEnabled(bool enabled) {
    m_ui->BtnAbort->setEnabled(enabled);
}

void TF_Rinnovo::SetWindowEnabled(bool enabled) {
    setEnabled(enabled);
}

void TF_Rinnovo::SetWindowVisible(bool visible) {
    setVisible(visible);
}

void TF_Rinnovo::SetDisconnectPanelVisible(bool visible) {
    m_ui->panDisconnect->setVisible(visible);
}

void TF_Rinnovo::SetSearchAnimationActive(bool active) {
    m_aniSearch->SetActive(active);
}

void TF_Rinnovo::ShowNotesPage(const std::string& htmlFile) {
    m_ui->wwwNoteAgg->ShowFile(Text(htmlFile));
}

// Prints the document that ShowNotesPage loaded last. Cancelling the printer dialog prints
// nothing.
void TF_Rinnovo::PrintNotesPage() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() == QDialog::Accepted)
        m_ui->wwwNoteAgg->document()->print(&printer);
}

// After a stop signal the text goes to the result list, because a box would hold up the end of the
// run until somebody closed it.
void TF_Rinnovo::ShowMessage(const std::string& text) {
    if (m_stopSignalled)
        return AddResultLine(text);
    QMessageBox::information(this, windowTitle(), Text(text));
}

void TF_Rinnovo::ShowError(const std::string& text) {
    if (m_stopSignalled)
        return AddResultLine(text);
    QMessageBox::critical(this, windowTitle(), Text(text));
}

// After a stop signal the question counts as answered with No, and both are kept in the result
// list. Otherwise only the Yes button gives true; closing the box, as OperatorStop does to an open
// one, counts as No.
bool TF_Rinnovo::Ask(Question, QuestionStyle style, const std::string& text) {
    if (m_stopSignalled) {
        AddResultLine(text + " -> No");
        return false;
    }
    QMessageBox box(style == QuestionStyle::Error ? QMessageBox::Critical : QMessageBox::Question,
                    windowTitle(), Text(text), QMessageBox::Yes | QMessageBox::No, this);
    return box.exec() == QMessageBox::Yes;
}

// The dialogs answer only with their buttons; any other end counts as Cancel.
DialogResult TF_Rinnovo::ShowBackupMemorandum() {
    TF_Rinnovo_DisclaimerSalvataggio dialog(this);
    return dialog.exec() == QDialog::Accepted ? DialogResult::Ok : DialogResult::Cancel;
}

DialogResult TF_Rinnovo::ShowDaysGoneDisclaimer(const std::string& lastUpdateDate) {
    TF_Rinnovo_DisclaimerDaysGone dialog(this);
    dialog.SetHeaderDate(Text(lastUpdateDate));
    return dialog.exec() == QDialog::Accepted ? DialogResult::Ok : DialogResult::Cancel;
}

// Waits until the dialog is closed, so the caller can delete the page file after the return. The
// page only informs, so the answer is Ok however it was closed.
DialogResult TF_Rinnovo::ShowCommunication(const std::string& htmlFile) {
    TF_Rinnovo_Comunicazione dialog(this);
    dialog.LoadPage(Text(htmlFile));
    dialog.exec();
    return DialogResult::Ok;
}

// The dialog is created at the first call and kept, so a repeated check after Retry fills the same
// window with the new users. A result other than Ignore or Abort means Retry.
DialogResult TF_Rinnovo::ShowLoggedOnUsers(const std::vector<LoggedOnUser>& users,
                                           const std::function<void()>& sendCloseRequest,
                                           const std::function<void()>& forceClose) {
    if (!m_loggedOn)
        m_loggedOn = std::make_unique<TF_Rinnovo_LoggedOn>(this);
    std::vector<LoggedOnRow> rows;
    rows.reserve(users.size());
    for (const LoggedOnUser& user : users)
        rows.push_back({user.DatabaseName, user.AttachmentId, user.UserDescription, user.UserName,
                        user.ComputerName, user.LogonTime, user.Application});
    m_loggedOn->SetRows(rows);
    // The dialog outlives this call, so the handlers hold copies of the functions. They are set
    // anew each time and replace those of the call before.
    m_loggedOn->SetCloseRequestHandler(
        [sendCloseRequest](const std::vector<LoggedOnRow>&) { sendCloseRequest(); });
    m_loggedOn->SetForceCloseHandler([forceClose](const std::vector<LoggedOnRow>&) { forceClose(); });
    switch (m_loggedOn->ShowModal()) {
    case LoggedOnResult::Ignore:
        return DialogResult::Ignore;
    case LoggedOnResult::Abort:
        return DialogResult::Abort;
    case LoggedOnResult::Retry:
        break;
    }
    return DialogResult::Retry;
}

// After a stop signal it answers Abort without opening a window. Otherwise only Ok and Ignore let
// the caller go on as such, and whatever else the dialog returns is Abort.
DialogResult
TF_Rinnovo::ShowLockedFiles(const std::vector<platform::TNetFileInfo>& files,
                            const std::function<std::vector<platform::TNetFileInfo>()>& listAgain) {
    if (m_stopSignalled)
        return DialogResult::Abort;
    TF_Rinnovo_NetFiles dialog(this);
    dialog.SetRows(NetFileRows(files));
    // Holding listAgain by reference is enough, since this dialog ends before the function
    // returns.
    dialog.SetListFunction([&listAgain] { return NetFileRows(listAgain()); });
    switch (dialog.ShowModal()) {
    case NetFilesResult::Ok:
        return DialogResult::Ok;
    case NetFilesResult::Ignore:
        return DialogResult::Ignore;
    case NetFilesResult::Abort:
        break;
    }
    return DialogResult::Abort;
}

// Enabling a timer that already runs starts it over, so the full 45 seconds count from the latest
// call.
void TF_Rinnovo::SetTimeoutTimerEnabled(bool enabled) {
    if (enabled)
        m_timTimeout.start();
    else
        m_timTimeout.stop();
}

// Lets a long handler keep the window alive. The events processed here can call Dispatch again
// before that handler has returned.
void TF_Rinnovo::Pump() {
    // While the program ends, what it still does (the services started again) is not
    // interrupted by a click or a timer.
    if (m_ending)
        return;
    QCoreApplication::processEvents();
}

// The flag is set first because closeEvent runs inside close() and reads it: during an update run
// the window then waits for the end without asking the wizard to abort.
void TF_Rinnovo::CloseWindow() {
    m_closeRequested = true;
    close();
}

// m_ending is set before the ending handler runs, so that a Pump called from its work processes no
// events. Callers rely on this function not returning, as OperatorStop does.
void TF_Rinnovo::EndProcess(int exitCode) {
    m_ending = true;
    RunEndingHandler(exitCode);
    m_endProcess(exitCode);
    std::_Exit(exitCode); // an end function that returned must not let the program go on
}
