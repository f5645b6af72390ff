// The traffic window and the link panel.
#include "traffic_ui/frm_Traffic.h"

#include "base/FileSave.h"
#include "controls/MessageBox.h"
#include "controls/WidgetFactory.h"
#include "controls/WindowFrame.h"
#include "protocol/SessionExport.h"
#include "protocol/TrafficSession.h"
#include "protocol/TrafficText.h"
#include "traffic_ui/TrafficModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QApplication>

namespace {

// The static inside the function is built on first use, so the hook does not depend on the order
// in which static objects of other files are initialised. It starts as an empty std::function,
// which SaveAsClick takes as "show the file dialog".
TrafficFileChooser& FileChooser() {
    static TrafficFileChooser chooser;
    return chooser;
}

// Each caption is a button's text, the title of its dialog and the title of its error box.
// SessionFilter also compares captions to pick the file type, so callers must pass these constants
// and not a reworded text.
const QString kSaveAsCaption = QStringLiteral("Save As...");
const QString kSaveSessionCaption = QStringLiteral("Save Session...");
const QString kOpenSessionCaption = QStringLiteral("Open Session...");
const QString kExportPcapCaption = QStringLiteral("Export for Wireshark...");
const QString kExportUmockdevCaption = QStringLiteral("Export for umockdev...");

TrafficSessionChooser& SessionChooser() {
    static TrafficSessionChooser chooser;
    return chooser;
}

// Saving and opening a session share the last case; any caption that is not one of the two exports
// ends there too.
QString SessionFilter(const QString& caption) {
    if (caption == kExportPcapCaption)
        return QStringLiteral("pcapng files (*.pcapng);;All files (*)");
    if (caption == kExportUmockdevCaption)
        return QStringLiteral("umockdev scripts (*.script);;All files (*)");
    return QStringLiteral("Sessions (*.session);;All files (*)");
}

} // namespace

// The old chooser is copied out before it is overwritten, so a caller can put it back by passing
// the returned value in again.
TrafficFileChooser SetTrafficFileChooser(TrafficFileChooser chooser) {
    TrafficFileChooser previous = FileChooser();
    FileChooser() = std::move(chooser);
    return previous;
}

TrafficSessionChooser SetTrafficSessionChooser(TrafficSessionChooser chooser) {
    TrafficSessionChooser previous = SessionChooser();
    SessionChooser() = std::move(chooser);
    return previous;
}

// log_ is declared before model_ and therefore initialised first. The model must be given log_,
// because the parameter log has already been moved from. As a child of the window, the model is
// deleted with it.
TfrmTraffic::TfrmTraffic(std::shared_ptr<TrafficLog> log, QWidget* parent)
    : QWidget(parent, Qt::Window), log_(std::move(log)), model_(new TTrafficModel(log_, this)) {
    setObjectName("frmTraffic");
    setWindowTitle("Traffic");
    resize(900, 440);

    // The order of the entries matters: FilterChanged casts the index straight to
    // TrafficFilter::Direction.
    cboDirection = NewDropDownList(this, "cboDirection", {"All", "TX", "RX"});
    cboDirection->setCurrentIndex(0);
    edCode = NewNamed<QLineEdit>(this, "edCode");
    edCode->setPlaceholderText("Code");
    edCode->setMaxLength(4);
    edCode->setFixedWidth(60);
    cbErrorsOnly = Named(new QCheckBox("Errors only", this), "cbErrorsOnly");
    btnPause = NewButton(this, "btnPause", "Pause");
    btnPause->setCheckable(true);
    btnClear = NewButton(this, "btnClear", "Clear");
    btnSaveAs = NewButton(this, "btnSaveAs", kSaveAsCaption);
    btnSaveSession = NewButton(this, "btnSaveSession", kSaveSessionCaption);
    btnOpenSession = NewButton(this, "btnOpenSession", kOpenSessionCaption);
    btnExportPcap = NewButton(this, "btnExportPcap", kExportPcapCaption);
    btnExportUmockdev = NewButton(this, "btnExportUmockdev", kExportUmockdevCaption);

    tvTraffic = NewNamed<QTableView>(this, "tvTraffic");
    tvTraffic->setModel(model_);
    tvTraffic->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvTraffic->setWordWrap(false);
    tvTraffic->setTextElideMode(Qt::ElideRight);
    tvTraffic->verticalHeader()->hide();
    // Fixed row heights and column widths: the view never measures the texts of a flood.
    tvTraffic->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tvTraffic->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    tvTraffic->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // The notes column is the last one and takes the remaining width, which is why it gets no
    // width below.
    tvTraffic->horizontalHeader()->setStretchLastSection(true);
    // Widths are counted in digits of the current font, so they grow with it: at 7 pixels a digit,
    // the number column is 56 pixels wide.
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    tvTraffic->setColumnWidth(TTrafficModel::colNumber, digit * 8);
    tvTraffic->setColumnWidth(TTrafficModel::colTime, digit * 9);
    tvTraffic->setColumnWidth(TTrafficModel::colClock, digit * 13);
    tvTraffic->setColumnWidth(TTrafficModel::colDirection, digit * 4);
    tvTraffic->setColumnWidth(TTrafficModel::colRaw, digit * 13);
    tvTraffic->setColumnWidth(TTrafficModel::colMeaning, digit * 34);

    auto* tools = new QHBoxLayout();
    tools->addWidget(cboDirection);
    tools->addWidget(edCode);
    tools->addWidget(cbErrorsOnly);
    tools->addStretch(1);
    tools->addWidget(btnPause);
    tools->addWidget(btnClear);
    tools->addWidget(btnSaveAs);
    auto* sessions = new QHBoxLayout();
    sessions->addStretch(1);
    sessions->addWidget(btnOpenSession);
    sessions->addWidget(btnSaveSession);
    sessions->addWidget(btnExportPcap);
    sessions->addWidget(btnExportUmockdev);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addLayout(sessions);
    layout->addWidget(tvTraffic, 1);

    // Connected only now, when all the widgets exist: FilterChanged reads the list, the code
    // field, the check box and the table, whichever of them sent the signal.
    connect(cboDirection, &QComboBox::currentIndexChanged, this, &TfrmTraffic::FilterChanged);
    connect(edCode, &QLineEdit::textChanged, this, &TfrmTraffic::FilterChanged);
    connect(cbErrorsOnly, &QCheckBox::toggled, this, &TfrmTraffic::FilterChanged);
    // Uses toggled, not clicked, so that a setChecked() from code pauses the model as well. The
    // button's text names what the next press does.
    connect(btnPause, &QPushButton::toggled, this, [this](bool paused) {
        model_->SetPaused(paused);
        btnPause->setText(paused ? "Resume" : "Pause");
    });
    connect(btnClear, &QPushButton::clicked, model_, &TTrafficModel::Clear);
    connect(btnSaveAs, &QPushButton::clicked, this, &TfrmTraffic::SaveAsClick);
    connect(btnSaveSession, &QPushButton::clicked, this,
            [this] { ChooseAndRun(kSaveSessionCaption, true, [this](const QString& path) { SaveSessionTo(path); }); });
    // The opened window comes back hidden, and null after a failure that the user has already been
    // told about.
    connect(btnOpenSession, &QPushButton::clicked, this, [this] {
        ChooseAndRun(kOpenSessionCaption, false, [this](const QString& path) {
            if (TfrmTraffic* opened = OpenSessionFile(path))
                opened->ShowTraffic();
        });
    });
    connect(btnExportPcap, &QPushButton::clicked, this,
            [this] { ChooseAndRun(kExportPcapCaption, true, [this](const QString& path) { ExportPcapTo(path); }); });
    connect(btnExportUmockdev, &QPushButton::clicked, this, [this] {
        ChooseAndRun(kExportUmockdevCaption, true, [this](const QString& path) { ExportUmockdevTo(path); });
    });
    connect(model_, &TTrafficModel::RowsAppended, this, &TfrmTraffic::FollowNewRows);
}

void TfrmTraffic::ShowTraffic() {
    // Takes in what was recorded since the last timer tick first, so that scrolling to the bottom
    // ends at the newest entry.
    model_->Refresh();
    BringWindowToFront(*this);
    tvTraffic->scrollToBottom();
}

void TfrmTraffic::FilterChanged() {
    TrafficFilter filter;
    // A list with no selection has index -1, which is raised to 0 and so counts as "All"; "RX"
    // gives 2.
    filter.Shown = static_cast<TrafficFilter::Direction>(std::max(0, cboDirection->currentIndex()));
    int code = -1;
    const bool codeValid = ParseTrafficCode(edCode->text(), code);
    // A text that is no hex byte keeps the code filter as it was.
    QPalette palette = edCode->palette();
    palette.setColor(QPalette::Text, codeValid ? QColor(Qt::black) : QColor(Qt::red));
    edCode->setPalette(palette);
    // With 41 in force, typing "4G" turns the text red and the filter stays at 41, while direction
    // and "Errors only" are still applied from their widgets.
    filter.Code = codeValid ? code : model_->Filter().Code;
    filter.ProblemsOnly = cbErrorsOnly->isChecked();
    model_->SetFilter(filter);
    tvTraffic->scrollToBottom();
}

void TfrmTraffic::FollowNewRows() {
    // Only a view that is at the newest row follows; one scrolled back stays where it is.
    const QScrollBar* bar = tvTraffic->verticalScrollBar();
    // A window that is not visible follows without looking at the scroll position, as nobody is
    // reading an older row in it.
    if (!isVisible() || bar->value() >= bar->maximum() - tvTraffic->verticalHeader()->defaultSectionSize() * 2)
        tvTraffic->scrollToBottom();
}

void TfrmTraffic::SaveAsClick() {
    const TrafficFileChooser& chooser = FileChooser();
    const QString path =
        chooser ? chooser(this)
                : QFileDialog::getSaveFileName(this, kSaveAsCaption, QString(),
                                               QStringLiteral("Text files (*.txt *.log);;All files (*)"));
    if (!path.isEmpty())
        SaveTo(path);
}

bool TfrmTraffic::SaveTo(const QString& path) {
    // Without this, entries recorded since the last timer tick would be missing from the file. The
    // text holds the filtered rows, unlike the session files, which are made from the log.
    model_->Refresh();
    return WriteFile(path, (model_->FileLines().join(u'\n') + u'\n').toUtf8(), kSaveAsCaption);
}

// Common end of the text save, the session save and both exports. The caption titles the error
// box, so the user sees which action failed.
bool TfrmTraffic::WriteFile(const QString& path, const QByteArray& data, const QString& caption) {
    QString failure;
    if (!TrySaveWholeFile(path, data, failure)) {
        ShowMessageBox(this, QStringLiteral("The traffic cannot be written to %1: %2.").arg(path, failure), caption,
                       QMessageBox::Ok, QMessageBox::Warning);
        return false;
    }
    return true;
}

// The caption chooses the file type and save chooses the dialog. run is called before this
// returns, and not at all when the path is empty, which means cancelled.
void TfrmTraffic::ChooseAndRun(const QString& caption, bool save,
                               const std::function<void(const QString&)>& run) {
    const TrafficSessionChooser& chooser = SessionChooser();
    QString path;
    if (chooser)
        path = chooser(this, caption, save);
    else if (save)
        path = QFileDialog::getSaveFileName(this, caption, QString(), SessionFilter(caption));
    else
        path = QFileDialog::getOpenFileName(this, caption, QString(), SessionFilter(caption));
    if (!path.isEmpty())
        run(path);
}

// Built from log_ and not from the model, so the filter does not narrow what is written; the two
// exports below do the same.
bool TfrmTraffic::SaveSessionTo(const QString& path) {
    return WriteFile(path, WriteSessionFile(SessionOfLog(*log_)), kSaveSessionCaption);
}

bool TfrmTraffic::ExportPcapTo(const QString& path) {
    return WriteFile(path, SessionPcapng(SessionOfLog(*log_)), kExportPcapCaption);
}

// Writes two files: "run1.script" is accompanied by "run1.umockdev". The ending is compared with
// case, and another name is kept whole, so "run1.txt" gives "run1.txt.umockdev".
bool TfrmTraffic::ExportUmockdevTo(const QString& path) {
    QString device = path;
    if (device.endsWith(QLatin1String(".script")))
        device.chop(7);
    device += QStringLiteral(".umockdev");
    // The device description is written only after the script has succeeded. If the second write
    // fails, the result is false although the script is already on disk.
    return WriteFile(path, SessionUmockdevScript(SessionOfLog(*log_)), kExportUmockdevCaption) &&
           WriteFile(device, UmockdevSerialDevice(), kExportUmockdevCaption);
}

// An empty problem text means success throughout; session is used only in that case.
TfrmTraffic* TfrmTraffic::OpenSessionFile(const QString& path) {
    const FileContents file = ReadWholeFile(path, kMaxSessionFileBytes);
    QString problem;
    SessionFile session;
    if (!file.Exists) {
        problem = file.Failure.isEmpty() ? QStringLiteral("there is no such file") : file.Failure;
    } else {
        const SessionReadResult read = ReadSessionFile(file.Data, session);
        if (!read.Ok)
            problem = read.Error;
    }
    if (!problem.isEmpty()) {
        ShowMessageBox(this, QStringLiteral("%1 cannot be opened as a session: %2.").arg(path, problem),
                       kOpenSessionCaption, QMessageBox::Ok, QMessageBox::Warning);
        return nullptr;
    }
    // The new window has its own log, so it shows nothing of this window's traffic. It is deleted
    // when closed and also together with this window, its parent, so callers must not keep the
    // pointer beyond that.
    auto* window = new TfrmTraffic(LogOfSession(session), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Traffic: %1").arg(QFileInfo(path).fileName()));
    // Fills the table at once, so the caller gets the rows without waiting for the timer.
    window->Model()->Refresh();
    return window;
}

// The direct Refresh() shows a state before the first tick. It does not return early, since
// changes_ starts at the largest 64-bit value and a new log's count of 0 differs from it.
TLinkHealthPanel::TLinkHealthPanel(std::shared_ptr<TrafficLog> log, QWidget* parent)
    : TStatusPanel(QString(), parent), log_(std::move(log)), timer_(new QTimer(this)) {
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TLinkHealthPanel::Refresh);
    timer_->start();
    Refresh();
}

void TLinkHealthPanel::Refresh() {
    // The count is read before the state. If the log changes between the two calls, the stored
    // count is already old and the next tick refreshes again; the other way round, that change
    // could go unseen.
    const uint64_t changes = log_->ChangeCount();
    if (changes == changes_)
        return;
    changes_ = changes;
    const LinkHealth health = log_->Health();
    // Short, beside the first two panels; the command's code and an error answer's
    // message in the hint.
    setText(LinkHealthShortText(health));
    QString hint = LinkHealthText(health);
    // The hook is tested before the call because calling an empty std::function throws. It is
    // asked only when the log has changed, so a hint set later appears with the next change.
    if (health.State == LinkState::NoAnswer && noAnswerHint_)
        if (const QString more = noAnswerHint_(); !more.isEmpty())
            hint += QLatin1Char('\n') + more;
    setToolTip(PlainToolTip(hint));
    const bool bad = health.State == LinkState::NoAnswer || health.State == LinkState::ErrorAnswer;
    QPalette colours = palette();
    // The normal colour comes from the application's palette, as the panel's own may still hold
    // the red of an earlier failure.
    colours.setColor(QPalette::WindowText, bad ? QColor(0xA0, 0x00, 0x00) : QApplication::palette().color(QPalette::WindowText));
    setPalette(colours);
}
