// The traffic window and the link panel.
#include "traffic_ui/frm_Traffic.h"

#include "base/FileSave.h"

#include "controls/MessageBox.h"
#include "controls/WidgetFactory.h"
#include "controls/WindowFrame.h"
#include "protocol/TrafficText.h"
#include "traffic_ui/TrafficModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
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

TrafficFileChooser& FileChooser() {
    static TrafficFileChooser chooser;
    return chooser;
}

const QString kSaveAsCaption = QStringLiteral("Save As...");

} // namespace

TrafficFileChooser SetTrafficFileChooser(TrafficFileChooser chooser) {
    TrafficFileChooser previous = FileChooser();
    FileChooser() = std::move(chooser);
    return previous;
}

TfrmTraffic::TfrmTraffic(std::shared_ptr<TrafficLog> log, QWidget* parent)
    : QWidget(parent, Qt::Window), log_(std::move(log)), model_(new TTrafficModel(log_, this)) {
    setObjectName("frmTraffic");
    setWindowTitle("Traffic");
    resize(900, 440);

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
    tvTraffic->horizontalHeader()->setStretchLastSection(true);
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
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(tvTraffic, 1);

    connect(cboDirection, &QComboBox::currentIndexChanged, this, &TfrmTraffic::FilterChanged);
    connect(edCode, &QLineEdit::textChanged, this, &TfrmTraffic::FilterChanged);
    connect(cbErrorsOnly, &QCheckBox::toggled, this, &TfrmTraffic::FilterChanged);
    connect(btnPause, &QPushButton::toggled, this, [this](bool paused) {
        model_->SetPaused(paused);
        btnPause->setText(paused ? "Resume" : "Pause");
    });
    connect(btnClear, &QPushButton::clicked, model_, &TTrafficModel::Clear);
    connect(btnSaveAs, &QPushButton::clicked, this, &TfrmTraffic::SaveAsClick);
    connect(model_, &TTrafficModel::RowsAppended, this, &TfrmTraffic::FollowNewRows);
}

void TfrmTraffic::ShowTraffic() {
    model_->Refresh();
    BringWindowToFront(*this);
    tvTraffic->scrollToBottom();
}

void TfrmTraffic::FilterChanged() {
    TrafficFilter filter;
    filter.Shown = static_cast<TrafficFilter::Direction>(std::max(0, cboDirection->currentIndex()));
    int code = -1;
    const bool codeValid = ParseTrafficCode(edCode->text(), code);
    // A text that is no hex byte keeps the code filter as it was.
    QPalette palette = edCode->palette();
    palette.setColor(QPalette::Text, codeValid ? QColor(Qt::black) : QColor(Qt::red));
    edCode->setPalette(palette);
    filter.Code = codeValid ? code : model_->Filter().Code;
    filter.ProblemsOnly = cbErrorsOnly->isChecked();
    model_->SetFilter(filter);
    tvTraffic->scrollToBottom();
}

void TfrmTraffic::FollowNewRows() {
    // Only a view that is at the newest row follows; one scrolled back stays where it is.
    const QScrollBar* bar = tvTraffic->verticalScrollBar();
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
    model_->Refresh();
    const QByteArray text = (model_->FileLines().join(u'\n') + u'\n').toUtf8();
    QString failure;
    if (!TrySaveWholeFile(path, text, failure)) {
        ShowMessageBox(this, QStringLiteral("The traffic cannot be written to %1: %2.").arg(path, failure),
                       kSaveAsCaption, QMessageBox::Ok, QMessageBox::Warning);
        return false;
    }
    return true;
}

TLinkHealthPanel::TLinkHealthPanel(std::shared_ptr<TrafficLog> log, QWidget* parent)
    : TStatusPanel(QString(), parent), log_(std::move(log)), timer_(new QTimer(this)) {
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &TLinkHealthPanel::Refresh);
    timer_->start();
    Refresh();
}

void TLinkHealthPanel::Refresh() {
    const uint64_t changes = log_->ChangeCount();
    if (changes == changes_)
        return;
    changes_ = changes;
    const LinkHealth health = log_->Health();
    // Short, beside the first two panels; the command's code and an error answer's
    // message in the hint.
    setText(LinkHealthShortText(health));
    setToolTip(LinkHealthText(health));
    const bool bad = health.State == LinkState::NoAnswer || health.State == LinkState::ErrorAnswer;
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, bad ? QColor(0xA0, 0x00, 0x00) : QApplication::palette().color(QPalette::WindowText));
    setPalette(colours);
}
