// The traffic window and the link panel through the main window's real widgets, against the
// simulated device (and a raw pseudo-terminal for bytes no device would send).
#include "about/frm_About.h"
#include "app/frm_Main.h"
#include "controls/NumEdit.h"
#include "protocol/CommCommands.h"
#include "protocol/TrafficLog.h"
#include "serial/SerialPort.h"
#include "serial_ui/frm_Terminal.h"
#include "tests/support/AppTestSupport.h"
#include "tests/support/CommTestSupport.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/FileSystemSupport.h"
#include "tests/support/StartedDevice.h"
#include "tests/support/QtGTest.h"
#include "tools/devicesim/DeviceSim.h"
#include "traffic_ui/TrafficModel.h"
#include "traffic_ui/frm_Traffic.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <stdexcept>

namespace {

// One row of the traffic table as text.
struct Row {
    // The cells are kept as the text a user would see, so a Row stays as it was read when the
    // table is filtered, paused or cleared afterwards. Numbers such as the time have to be
    // converted back before they can be compared.
    QString number, time, direction, raw, meaning, notes;
};

// Line is the far end of the serial port: StartedDevice runs the simulator, WindowPtyLine lets the
// test play the device itself. Members of the base are reached through this-> because the base
// depends on the template parameter and its names are not looked up otherwise.
template <class Line> class TrafficTest : public WindowTest<Line> {
protected:
    // Passes everything on to the window fixture, which owns the line. With no arguments it serves
    // as the default constructor that PtyTrafficTest relies on.
    template <class... Args> explicit TrafficTest(Args&&... args) : WindowTest<Line>(std::forward<Args>(args)...) {}

    // Goes through the menu entry as a user would, because the window does not exist until then
    // and TrafficWindow() gives null. Entries recorded earlier appear in it as well.
    TfrmTraffic* OpenTraffic() {
        this->w.mnuTraffic->trigger();
        TfrmTraffic* traffic = this->w.TrafficWindow();
        EXPECT_NE(traffic, nullptr);
        EXPECT_TRUE(traffic->isVisible());
        EXPECT_EQ(traffic->objectName(), "frmTraffic");
        EXPECT_TRUE(traffic->isWindow());
        return traffic;
    }
    // Copies what the model presents at this moment, so filters and a pause take effect here. A
    // vector taken earlier does not follow the table; read the rows again after each step that
    // changes it.
    static std::vector<Row> Rows(TfrmTraffic* traffic) {
        const TTrafficModel* model = traffic->Model();
        auto cell = [model](int row, int column) { return model->data(model->index(row, column)).toString(); };
        std::vector<Row> rows;
        for (int r = 0; r < model->rowCount(); ++r)
            rows.push_back({cell(r, TTrafficModel::colNumber), cell(r, TTrafficModel::colTime),
                            cell(r, TTrafficModel::colDirection), cell(r, TTrafficModel::colRaw),
                            cell(r, TTrafficModel::colMeaning), cell(r, TTrafficModel::colNotes)});
        return rows;
    }
    // Waits for exact equality, so surplus rows make it fail by time-out instead of passing
    // unnoticed.
    static bool RowCountIs(TfrmTraffic* traffic, int count) {
        return WaitUntil([&] { return traffic->Model()->rowCount() == count; });
    }
    // A row counts as marked when its meaning cell has both a background and an icon; colour alone
    // is not enough.
    static bool StandsOut(TfrmTraffic* traffic, int row) {
        const TTrafficModel* model = traffic->Model();
        return model->data(model->index(row, TTrafficModel::colMeaning), Qt::BackgroundRole).isValid() &&
               model->data(model->index(row, TTrafficModel::colMeaning), Qt::DecorationRole).isValid();
    }
    // The panel as it shows now (it looks at the recorder on its own timer, too slow for the
    // fast clock's resends).
    QString Panel() const {
        // The cast is unchecked and relies on the main window having put a TLinkHealthPanel in
        // this place. Refreshing first makes the returned text match the recorder now, not at the
        // last timer tick.
        static_cast<TLinkHealthPanel*>(this->w.sbStatusPanel2)->Refresh();
        return this->w.sbStatusPanel2->text();
    }
};

class DeviceTrafficTest : public TrafficTest<StartedDevice> {
protected:
    explicit DeviceTrafficTest(DeviceSimOptions options = {}) : TrafficTest(std::move(options)) {}
    // A short name for the simulator inside the line. The base class owns it and is built first,
    // so the reference is valid for the whole life of the fixture.
    DeviceSim& device = line.device;

    // Clicks Update and waits for the time-out field, which the 0xB6 answer fills. Further reads
    // may follow that one, so callers also wait for the number of entries. On a second update the
    // field can already hold 1500, and then this wait alone proves nothing. A failed ASSERT here
    // leaves this helper, not the calling test.
    void UpdateSystemPage() {
        ShowPage(w.tsSystem);
        QTest::mouseClick(w.btnUpdate, Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return w.edTimeOut->Value() == 1500; }));
    }
};

TEST_F(DeviceTrafficTest, AnUpdateShowsItsCommandsAndAnswersWithMeaningsAndTimes) {
    EXPECT_EQ(CaptionAsShown(w.mnuTraffic->text()), "Traffic");
    EXPECT_EQ(w.mnuTraffic->objectName(), "mnuTraffic");
    EXPECT_EQ(w.sbStatusPanel2->objectName(), "sbStatusPanel2");
    EXPECT_EQ(w.sbStatusPanel0->objectName(), "sbStatusPanel0");
    EXPECT_EQ(w.sbStatusPanel1->text(), "RX info");
    // Taken before the port opens, while the closing tick is read after the rows were copied. The
    // difference is therefore an upper bound for the time in each row.
    const uint32_t beforeOnLine = SerialTick();
    GoOnLine();
    TfrmTraffic* traffic = OpenTraffic();
    UpdateSystemPage();
    ASSERT_TRUE(RowCountIs(traffic, UpdateTrafficEntries(DevicePage::System)));
    const std::vector<Row> rows = Rows(traffic);
    // The times count from going on line, in the order of the rows.
    const uint32_t sinceOnLine = SerialTick() - beforeOnLine;
    uint32_t previous = 0;
    for (const Row& row : rows) {
        const uint32_t time = row.time.toUInt();
        EXPECT_TRUE(time >= previous && time <= sinceOnLine) << row.time.toStdString() << " of " << sinceOnLine;
        previous = time;
    }

    QStringList sent, answers;
    for (const Row& row : rows) {
        if (row.direction == "TX") {
            sent << row.meaning;
            // Both directions are linked: the command's note names its answer, and the answer's
            // note names the command.
            EXPECT_TRUE(row.notes.startsWith("answered by #")) << row.notes.toStdString();
        } else {
            ASSERT_EQ(row.direction, "RX");
            answers << row.meaning;
            // The anchors make contains() match the whole note, for instance "answers #3 in 21 ms"
            // or "further line for #7 in 12 ms".
            EXPECT_TRUE(row.notes.contains(QRegularExpression("^(answers|further line for) #\\d+ in \\d+ ms$")))
                << row.notes.toStdString();
        }
        EXPECT_FALSE(row.time.isEmpty());
    }
    // The design's reads first (a further row of the table's follows them).
    ASSERT_EQ(sent.size(), static_cast<qsizetype>(PageReads(DevicePage::System).size()));
    // The order is part of the check: 0xB4 and 0xB5 are read before 0xB2 and 0xB3. Reads after the
    // seventh are left to the count above, so the table of reads can grow without changing this
    // list.
    EXPECT_EQ(sent.mid(0, 7), QStringList({"0xB0 Read system time", "0xB1 Read running time", "0xB4 Read channel count",
                                           "0xB5 Read word1 length and word2 length",
                                           "0xB2 Read PC control and comm type", "0xB3 Read comm baud",
                                           "0xB6 Read timeout"}));
    // Whatever is not a command must be an answer line, so the expected total less the commands
    // gives the number of answers.
    ASSERT_EQ(answers.size(), UpdateTrafficEntries(DevicePage::System) - sent.size());
    EXPECT_EQ(answers[0], "0xB0 System time = 1:2:3");
    EXPECT_EQ(answers[1], "0xB1 Running time = 12:34:56");
    EXPECT_EQ(answers[2], "0xB4 Channel count = 12");
    EXPECT_EQ(answers[3], "0xB5 Word1 length = 5");
    // The one read of 0xB5 is answered by two lines. From here on the index of an answer is one
    // ahead of its command: 0xB2 is command 4 but answer 5.
    EXPECT_EQ(answers[4], "0xB5 Word2 length = 6");
    EXPECT_EQ(answers[5], "0xB2 PC control = 1, Comm type = 2");
    EXPECT_TRUE(answers[6].startsWith("0xB3 Comm baud = "));
    EXPECT_EQ(answers[7], "0xB6 Timeout = 1500 ms");
    // Each answer names the number of the command it answers.
    for (const Row& row : rows) {
        if (row.direction != "RX")
            continue;
        // Takes the number out of the note: "answers #3 in 21 ms" becomes "3 in 21 ms" after the
        // first cut at "#", and "3" after the second at the blank.
        const QString command = row.notes.section('#', 1).section(' ', 0, 0);
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.number == command; });
        ASSERT_NE(it, rows.end());
        // Characters 1 and 2 of the raw text are the command code, so "{B5" and "{B50206" both
        // give "B5". A note that pointed at the wrong command would show up here.
        EXPECT_EQ(it->raw.mid(1, 2), row.raw.mid(1, 2)) << row.raw.toStdString();
    }
    EXPECT_TRUE(WaitUntil([&] { return Panel().startsWith("answered in "); })) << Panel().toStdString();
    // The page's last read, answered.
    const QString last =
        QStringLiteral("0x%1: answered in ").arg(QString::number(PageReads(DevicePage::System).back(), 16).toUpper());
    EXPECT_TRUE(w.sbStatusPanel2->toolTip().startsWith(last)) << w.sbStatusPanel2->toolTip().toStdString();
    EXPECT_TRUE(boxes.Boxes.empty());
}

TEST_F(DeviceTrafficTest, FilterPauseClearAndSaveAs) {
    GoOnLine();
    TfrmTraffic* traffic = OpenTraffic();
    UpdateSystemPage();
    ASSERT_TRUE(RowCountIs(traffic, UpdateTrafficEntries(DevicePage::System)));

    // Typed in lower case on purpose; the filter has to find code B5 all the same. One command and
    // its two answer lines make three rows.
    TypeInto(traffic->edCode, "b5");
    ASSERT_EQ(traffic->Model()->rowCount(), 3);
    // The entries of the box are 0 for both directions, 1 for TX and 2 for RX. The code filter
    // stays in force, so the two filters are tested in combination.
    traffic->cboDirection->setCurrentIndex(2); // RX
    std::vector<Row> rows = Rows(traffic);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].raw, "{B50105");
    EXPECT_EQ(rows[1].raw, "{B50206");
    traffic->cboDirection->setCurrentIndex(1); // TX
    ASSERT_EQ(traffic->Model()->rowCount(), 1);
    // The line end of a command or reply is not part of the raw column, though it was sent; stray
    // bytes, in contrast, show theirs as <CR> and <LF>.
    EXPECT_EQ(Rows(traffic)[0].raw, "{B5");
    traffic->cboDirection->setCurrentIndex(0);
    traffic->edCode->clear();
    // The click lands near the left edge, where the box is drawn. The middle of a widget stretched
    // by its layout can lie beyond the label, where a click would not toggle it.
    QTest::mouseClick(traffic->cbErrorsOnly, Qt::LeftButton, {}, QPoint(4, traffic->cbErrorsOnly->height() / 2));
    ASSERT_TRUE(traffic->cbErrorsOnly->isChecked());
    // All commands of the update were answered, so the problem filter must leave an empty table.
    EXPECT_EQ(traffic->Model()->rowCount(), 0);
    traffic->cbErrorsOnly->setChecked(false);
    ASSERT_EQ(traffic->Model()->rowCount(), UpdateTrafficEntries(DevicePage::System));

    QTemporaryDir dir;
    const QString path = dir.filePath("traffic.txt");
    // Stands in for the file dialog, which would otherwise block the test. It refers to the local
    // path, so the previous chooser has to be put back before that goes out of scope.
    const TrafficFileChooser previous = SetTrafficFileChooser([&](QWidget*) { return path; });
    QTest::mouseClick(traffic->btnSaveAs, Qt::LeftButton);
    SetTrafficFileChooser(previous);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The last line ends with a line feed too; skipping empty parts keeps that from counting as
    // one line more.
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), UpdateTrafficEntries(DevicePage::System) + 1); // and the heading
    EXPECT_EQ(lines[0], "#\tms\tclock\tdir\traw\tmeaning\tnotes");
    // The vector still holds the two rows of the B5 filter and has to be filled again now that the
    // filters are off.
    rows = Rows(traffic);
    // Fifteen rows cover the seven reads checked in the update test: seven commands and eight
    // answer lines, as 0xB5 has two.
    for (int i = 0; i < 15; ++i) {
        const QStringList fields = lines[i + 1].split('\t');
        // Has to stop the test on a wrong count, since the fields are indexed up to 6 below.
        ASSERT_EQ(fields.size(), 7) << lines[i + 1].toStdString();
        EXPECT_EQ(fields[0], rows[i].number);
        EXPECT_EQ(fields[1], rows[i].time);
        // The clock time is in the file but not in the table's rows, so only its form can be
        // checked against them.
        EXPECT_TRUE(QTime::fromString(fields[2], "HH:mm:ss.zzz").isValid());
        EXPECT_EQ(fields[3], rows[i].direction);
        EXPECT_EQ(fields[4], rows[i].raw);
        EXPECT_EQ(fields[5], rows[i].meaning);
        EXPECT_EQ(fields[6], rows[i].notes);
    }
    EXPECT_TRUE(lines.filter("\tRX\t{B50206\t0xB5 Word2 length = 6\tfurther line for #").size() == 1);

    // A file that cannot be written gives one message and nothing else.
    SetTrafficFileChooser([&](QWidget*) { return dir.filePath("missing/traffic.txt"); });
    QTest::mouseClick(traffic->btnSaveAs, Qt::LeftButton);
    SetTrafficFileChooser(previous);
    // Exactly one box also shows that the successful save before it raised none.
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Save As...");
    EXPECT_EQ(boxes.Boxes[0].text,
              "The traffic cannot be written to " + dir.filePath("missing/traffic.txt") + ": No such file or directory.");
    EXPECT_EQ(traffic->Model()->rowCount(), UpdateTrafficEntries(DevicePage::System));

    // On a full file system the file saved before stays byte for byte and the cause is named. (A
    // child with a private mount namespace; the line is idle, so no lock is held at the fork.)
    const QString small = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(small));
    // The steps inside report through a return code because a failed EXPECT in a child process
    // would not reach this one. Each code stands for one cause, named in the message below.
    const int full = RunInOwnMountNamespace([&] {
        const QString target = small + "/traffic.txt";
        const QByteArray old = "# an earlier save\n";
        if (!FullFileSystemHolding(small, 64, target, old))
            return 50;
        // Drops the box left by the failed save above, so the count below is that of this save
        // alone. It changes the child's copy; the parent's list stays as it was.
        boxes.Boxes.clear();
        if (traffic->SaveTo(target))
            return 52;
        if (boxes.Boxes.size() != 1 ||
            boxes.Boxes[0].text != "The traffic cannot be written to " + target + ": No space left on device.")
            return 53;
        QFile after(target);
        return after.open(QIODevice::ReadOnly) && after.readAll() == old ? 0 : 54;
    });
    // Where the system grants no private mount namespace this part is passed over rather than
    // failed.
    if (full != kNoNamespace)
        EXPECT_EQ(full, 0) << "50 set-up, 52 reported saved, 53 message, 54 old file changed";

    // Paused, the table stands still while recording goes on; resumed, it catches up.
    QTest::mouseClick(traffic->btnPause, Qt::LeftButton);
    EXPECT_EQ(traffic->btnPause->text(), "Resume");
    // The recorder's count is the measure here, because a paused table gives no sign of when the
    // second update has ended.
    const uint64_t recorded = w.Traffic()->RecordedCount();
    UpdateSystemPage();
    ASSERT_TRUE(WaitUntil([&] { return w.Traffic()->RecordedCount() == recorded + UpdateTrafficEntries(DevicePage::System); }));
    // Two refresh periods give the table time to take in the new entries if the pause did not
    // hold; checking at once could pass by luck.
    QTest::qWait(2 * TTrafficModel::kRefreshMs);
    EXPECT_EQ(traffic->Model()->rowCount(), UpdateTrafficEntries(DevicePage::System));
    QTest::mouseClick(traffic->btnPause, Qt::LeftButton);
    // Checked without a wait: resuming has to bring the table up to date within the click itself.
    EXPECT_EQ(traffic->Model()->rowCount(), 2 * UpdateTrafficEntries(DevicePage::System));
    QTest::mouseClick(traffic->btnClear, Qt::LeftButton);
    EXPECT_EQ(traffic->Model()->rowCount(), 0);
    // Clearing empties the recorder behind the table, not just the view of it.
    EXPECT_EQ(w.Traffic()->Size(), 0u);
}

TEST_F(DeviceTrafficTest, ASavedSessionOpensAsTheSameTableAndABadOneIsRefusedWithItsLine) {
    GoOnLine();
    TfrmTraffic* traffic = OpenTraffic();
    UpdateSystemPage();
    ASSERT_TRUE(RowCountIs(traffic, UpdateTrafficEntries(DevicePage::System)));

    QTemporaryDir dir;
    // The chooser below reads this variable by reference each time it is called, so the save and
    // the open that follow use the same path.
    QString chosen = dir.filePath("site.session");
    QStringList captions;
    SetTrafficSessionChooser([&](QWidget*, const QString& caption, bool) {
        captions << caption;
        return chosen;
    });
    QTest::mouseClick(traffic->btnSaveSession, Qt::LeftButton);
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("glimora-session 1\n"));
    EXPECT_TRUE(text.contains("\nport COM1\n"));
    EXPECT_TRUE(text.contains("\nline 19200 8N1 none\n"));
    // The session file keeps the line ends that the raw column leaves out, written as <LF> and
    // <CR>. A second answer line has its own word, next-line, which is how the "further line" note
    // can be restored on reading.
    EXPECT_TRUE(text.contains(" sent {B5<LF>\n")) << text.toStdString();
    EXPECT_TRUE(text.contains(" next-line {B50206<CR>\n"));

    // Opened without a device: the same rows, meanings, notes and times.
    w.mnuLineStatus->trigger();
    ASSERT_FALSE(w.OnLine());
    QTest::mouseClick(traffic->btnOpenSession, Qt::LeftButton);
    // The opened window has the same object name as the live one and is a child of it. findChild
    // looks at descendants only, so it cannot return the live window itself.
    auto* opened = traffic->findChild<TfrmTraffic*>("frmTraffic");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(opened->windowTitle(), "Traffic: site.session");
    const std::vector<Row> live = Rows(traffic);
    const std::vector<Row> read = Rows(opened);
    ASSERT_EQ(read.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].number, live[i].number);
        EXPECT_EQ(read[i].time, live[i].time);
        EXPECT_EQ(read[i].direction, live[i].direction);
        EXPECT_EQ(read[i].raw, live[i].raw);
        EXPECT_EQ(read[i].meaning, live[i].meaning);
        EXPECT_EQ(read[i].notes, live[i].notes);
    }
    // Compares the lines as they would be saved, which include the clock column that Row does not
    // carry.
    EXPECT_EQ(opened->Model()->FileLines(), traffic->Model()->FileLines()) << "the clock times as well";
    opened->close();
    EXPECT_TRUE(boxes.Boxes.empty());

    // A damaged session and a file of another kind: one box each, naming the line; no window.
    struct Bad {
        QByteArray text;
        const char* message;
    };
    for (const Bad& bad : {Bad{"glimora-session 1\ntool x\n12 sent {B5<LF\n", "line 3: \"<\" at column 4"},
                           Bad{"#\tms\tclock\n1\t0\n", "line 2: not a session file"}}) {
        boxes.Boxes.clear();
        chosen = dir.filePath("bad.session");
        QFile written(chosen);
        ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Truncate));
        written.write(bad.text);
        // Closing writes the buffered bytes out; the session is read through a separate file
        // object next.
        written.close();
        // Given the path directly, so the chooser is not asked and adds no caption to the list
        // compared at the end.
        EXPECT_EQ(traffic->OpenSessionFile(chosen), nullptr);
        ASSERT_EQ(boxes.Boxes.size(), 1u);
        EXPECT_EQ(boxes.Boxes[0].caption, "Open Session...");
        EXPECT_TRUE(boxes.Boxes[0].text.contains(bad.message)) << boxes.Boxes[0].text.toStdString();
    }
    // The chooser refers to locals of this test and must not outlive them.
    SetTrafficSessionChooser(nullptr);
    EXPECT_EQ(captions, (QStringList{"Save Session...", "Open Session..."}));
}

TEST_F(DeviceTrafficTest, TsharkWithTheShippedDissectorListsTheCodeNamesAndValuesOfAnExportedUpdate) {
    if (QStandardPaths::findExecutable("tshark").isEmpty())
        GTEST_SKIP() << "tshark is missing (tools/install-deps installs it)";
    GoOnLine();
    TfrmTraffic* traffic = OpenTraffic();
    UpdateSystemPage();
    ASSERT_TRUE(RowCountIs(traffic, UpdateTrafficEntries(DevicePage::System)));
    QTemporaryDir dir;
    // The blank in the name checks that the path passes through export and command line in one
    // piece.
    const QString capture = dir.filePath("system update.pcapng");
    SetTrafficSessionChooser([&](QWidget*, const QString&, bool) { return capture; });
    QTest::mouseClick(traffic->btnExportPcap, Qt::LeftButton);
    SetTrafficSessionChooser(nullptr);
    ASSERT_TRUE(QFile::exists(capture));

    // tshark only reads the file; its home (preferences, plugins) is the test's own folder, so
    // nothing of the machine's user (or root's) takes part.
    const ProgramRun tshark("tshark",
                            {"-r", capture, "-X", "lua_script:" GLIMORA_DISSECTOR, "-T", "fields", "-E", "separator=|",
                             "-e", "glimora.direction", "-e", "glimora.code_name", "-e", "glimora.parameter", "-e",
                             "glimora.value"},
                            {}, {{"HOME", dir.path()}, {"XDG_CONFIG_HOME", dir.path()}});
    ASSERT_EQ(tshark.exitCode, 0) << tshark.err.toStdString();
    const QStringList lines = tshark.out.split('\n', Qt::SkipEmptyParts);
    // Each recorded entry has to become one packet and each packet one line, so nothing is lost or
    // merged in the export.
    EXPECT_EQ(lines.size(), UpdateTrafficEntries(DevicePage::System)) << tshark.out.toStdString();
    // The columns are direction, code name, parameter and value. A read command carries no data,
    // hence the two empty columns in "TX|ReadSystemTime||". An answer with two values stays one
    // line with the values joined by a comma, while the two lines of 0xB5 are two packets.
    for (const char* expected : {"TX|ReadSystemTime||", "RX|ReadSystemTime|system.system_time|1:2:3",
                                 "RX|ReadRunningTime|system.running_time|12:34:56",
                                 "RX|ReadCommType|system.pc_control,system.comm_type|1,2",
                                 "RX|ReadChannelCount|system.channel_count|12",
                                 "RX|ReadWordLength|system.word1_length|5", "RX|ReadWordLength|system.word2_length|6",
                                 "TX|ReadPcTimeout||", "RX|ReadPcTimeout|system.timeout|1500 ms"})
        EXPECT_TRUE(lines.contains(expected)) << expected << "\n" << tshark.out.toStdString();
}

TEST_F(DeviceTrafficTest, RecordingRunsWithoutTheWindow) {
    GoOnLine();
    UpdateSystemPage();
    ASSERT_TRUE(WaitUntil([&] { return w.Traffic()->Size() == static_cast<size_t>(UpdateTrafficEntries(DevicePage::System)); }));
    // Shows that the entries counted above were recorded with no traffic window in existence.
    EXPECT_EQ(w.TrafficWindow(), nullptr);
    TfrmTraffic* traffic = OpenTraffic();
    EXPECT_EQ(traffic->Model()->rowCount(), UpdateTrafficEntries(DevicePage::System));
}

class NarrowDeviceTrafficTest : public DeviceTrafficTest {
protected:
    NarrowDeviceTrafficTest() : DeviceTrafficTest(NarrowBurstTimeOptions()) {}
};

TEST_F(NarrowDeviceTrafficTest, ARefusalIsMarkedWithItsMessage) {
    // The channel is set before going on line; the two rows expected below leave no room for any
    // traffic beyond the one write and its refusal.
    w.edChannel->SetValue(2);
    GoOnLine();
    TfrmTraffic* traffic = OpenTraffic();
    ShowPage(w.tsSequence);
    // No update has been read in this test, so the field is enabled by hand to make sure it takes
    // the typed keys.
    w.edBurstTime->setEnabled(true);
    TypeInto(w.edBurstTime, "200");
    // Leaving the field is what sends the value; typing alone does not.
    LeaveTo(w.btnClose);
    ASSERT_TRUE(WaitUntil([&] { return !boxes.Boxes.empty(); }));
    ASSERT_TRUE(RowCountIs(traffic, 2));
    const std::vector<Row> rows = Rows(traffic);
    EXPECT_EQ(rows[0].meaning, "0x13 Channel 2 burst time := 200");
    EXPECT_TRUE(rows[0].notes.startsWith("error answer #" + rows[1].number + " in ")) << rows[0].notes.toStdString();
    // The refusal repeats the value in hexadecimal: C8 is 12 * 16 + 8 = 200, the number typed
    // above.
    EXPECT_EQ(rows[1].raw, "{FCC8");
    EXPECT_EQ(rows[1].meaning, "0xFC Invalid Value: 0xC8");
    EXPECT_TRUE(StandsOut(traffic, 0));
    EXPECT_TRUE(StandsOut(traffic, 1));
    EXPECT_TRUE(WaitUntil([&] { return Panel() == "error answer"; })) << Panel().toStdString();
    EXPECT_EQ(w.sbStatusPanel2->toolTip(), "0x13: error answer: Invalid Value: 0xC8");

    traffic->cbErrorsOnly->setChecked(true);
    // The filter keeps the refused command together with its error answer, though the command
    // itself was sent without trouble.
    EXPECT_EQ(traffic->Model()->rowCount(), 2);
}

// A device that takes its time: each answer comes 40 ms after the command, paced at 19200 baud.
DeviceSimOptions SlowDeviceOptions() {
    DeviceSimOptions options;
    options.AnswerDelayMs = 40;
    options.Baud = 19200;
    return options;
}

class SlowDeviceTrafficTest : public DeviceTrafficTest {
protected:
    SlowDeviceTrafficTest() : DeviceTrafficTest(SlowDeviceOptions()) {}
};

// The round trip shown for each read of "System Info" is the device's own time and the wire:
// its 40 ms and the answer line at 19200 baud (10 bit times a byte), read as it comes.
TEST_F(SlowDeviceTrafficTest, TheRoundTripOfEachReadIsTheDevicesAnswerTime) {
    SetSerialTickSource({}); // real milliseconds, as the device counts them
    GoOnLine();
    // Marks the end of what is recorded so far, so that the visit below starts with the first
    // entry of this update.
    const uint64_t from = w.Traffic()->EndSeq();
    UpdateSystemPage();
    // One answer for each read of the page, the last one included.
    std::vector<std::pair<QString, int32_t>> answers;
    // Runs again on each poll, so it starts from an empty list; otherwise the same answers would
    // be added over and over. Further lines are left out because their time also contains the line
    // before them, which the formula below does not count.
    const auto collect = [&] {
        answers.clear();
        w.Traffic()->Visit(from, [&](const TrafficEntry& entry) {
            if (entry.Direction == TrafficDirection::Received && !entry.Has(TrafficFlag::FurtherLine))
                answers.emplace_back(entry.Text, entry.RoundTripMs);
        });
        return answers.size() >= PageReads(DevicePage::System).size();
    };
    ASSERT_TRUE(WaitUntil(collect));
    // The wait is satisfied by enough answers; this also rules out too many.
    ASSERT_EQ(answers.size(), PageReads(DevicePage::System).size());
    for (const auto& [text, roundTrip] : answers) {
        // The recorded text lacks the "{" and the CR, hence the 2. For "B50105" that is 8 bytes or
        // 80 bit times, about 4.2 ms, so 44.2 ms are expected and 42.2 to 244.2 ms accepted. The
        // small margin below allows for times counted in whole milliseconds.
        const double wireMs = (text.size() + 2) * 10 * 1000.0 / 19200; // "{", the text, CR
        const double expected = 40 + wireMs;
        EXPECT_GE(roundTrip, expected - 2) << text.toStdString();
        // The upper bound tells the answer's own time from a wrong interval (the 1000 ms wait,
        // the next command); a loaded machine adds tens of milliseconds of its own.
        EXPECT_LE(roundTrip, expected + 200) << text.toStdString();
    }
}

class SilentDeviceTrafficTest : public DeviceTrafficTest {
protected:
    SilentDeviceTrafficTest() : DeviceTrafficTest(SilentDeviceOptions()) {}
};

TEST_F(SilentDeviceTrafficTest, ResendsOneToFiveThenNoAnswer) {
    GoOnLine();
    TfrmTraffic* traffic = OpenTraffic();
    resend->setInterval(100); // long enough between ticks to see every count
    QStringList panels;
    // Set up before the menu entry is triggered, because the About window is modal and trigger()
    // does not return until it is closed. The steps run while it is open, and accept() at their
    // end lets the test go on.
    WhenModal([&] {
        // A count that is never seen is left out of the list after its time-out, so the comparison
        // below shows which one was missed.
        for (int n = 1; n <= 5; ++n) {
            const QString resending = QStringLiteral("resending (%1 of 5)").arg(n);
            if (WaitUntil([&] { return Panel() == resending; }))
                panels << resending;
        }
        // The timer must have stopped as well, so that the final state is read and not a moment
        // between two resends.
        WaitUntil([&] { return !resend->isActive() && Panel() == "no answer"; });
        panels << Panel();
        frmAbout->accept();
    });
    w.mnuAbout->trigger();
    EXPECT_EQ(panels, QStringList({"resending (1 of 5)", "resending (2 of 5)", "resending (3 of 5)",
                                   "resending (4 of 5)", "resending (5 of 5)", "no answer"}));
    EXPECT_EQ(w.sbStatusPanel2->toolTip(), "0xC0: no answer");
    // The table follows the recorder on its own timer, so the closing row may come a little after
    // the panel has shown the end.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<Row> shown = Rows(traffic);
        return !shown.empty() && shown.back().meaning == "Exceeded Resend Limit";
    }));
    const std::vector<Row> rows = Rows(traffic);
    // One command, five resends and the closing row make seven; the possible extra row described
    // below is why more are allowed.
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0].meaning, "0xC0 Read firmware info");
    EXPECT_EQ(rows[0].notes, "no answer");
    EXPECT_TRUE(StandsOut(traffic, 0));
    // The resends in order; under the fast clock the thread may give up waiting (5000 ms
    // without a line end) between two of them, which adds its own "No answer" before the limit.
    QStringList resends;
    for (const Row& row : rows) {
        // Leaves out the first sending, whose note tells the outcome and not a resend count.
        if (row.direction == "TX" && row.number != rows[0].number) {
            EXPECT_EQ(row.raw, "{C0");
            resends << row.notes;
        }
    }
    EXPECT_EQ(resends, QStringList({"resend 1 of 5", "resend 2 of 5", "resend 3 of 5", "resend 4 of 5", "resend 5 of 5"}));
    const Row& limit = rows.back();
    EXPECT_EQ(limit.direction, "--");
    EXPECT_EQ(limit.meaning, "Exceeded Resend Limit");
    EXPECT_TRUE(limit.notes.startsWith("no answer to #" + rows[0].number + " after ")) << limit.notes.toStdString();
    EXPECT_TRUE(StandsOut(traffic, static_cast<int>(rows.size()) - 1));
}

TEST_F(SilentDeviceTrafficTest, AWriteWithoutAnswerWaitsThenHasNoAnswer) {
    GoOnLine();
    TypeInto(w.edSequence, "4");
    LeaveTo(w.btnClose);
    // A write shows as waiting, not resending; the two rows at the end confirm that it was sent
    // once and never repeated.
    EXPECT_TRUE(WaitUntil([&] { return Panel() == "waiting"; })) << Panel().toStdString();
    // The thread gives the command up after 5000 ms without a line end.
    EXPECT_TRUE(WaitUntil([&] { return Panel() == "no answer"; })) << Panel().toStdString();
    // Opened only now, so both rows come from the recorder and not from a table that watched the
    // exchange.
    TfrmTraffic* traffic = OpenTraffic();
    ASSERT_TRUE(RowCountIs(traffic, 2));
    const std::vector<Row> rows = Rows(traffic);
    EXPECT_EQ(rows[0].meaning, "0x01 Running sequence := 4");
    EXPECT_EQ(rows[0].notes, "no answer");
    EXPECT_EQ(rows[1].meaning, "No answer to 0x01");
}

// Nothing answers by itself here: the test reads the tool's frames and writes the device's bytes,
// which allows input the simulator would not produce.
class PtyTrafficTest : public TrafficTest<WindowPtyLine> {};

TEST_F(PtyTrafficTest, BytesOutsideReplyLinesAreShownRawAndPlain) {
    GoOnLine();
    TfrmTraffic* traffic = OpenTraffic();
    TypeInto(w.edSequence, "4");
    LeaveTo(w.btnClose);
    // Reading the frame first makes sure the command is out before its answer is written; an
    // earlier answer would have no command to belong to.
    ASSERT_EQ(line.ReadFrames(1), std::vector<std::string>{"{010400\n"});
    // The tags check that received text is not taken for markup. The escape \x01 ends at the "{"
    // because that is no hexadecimal digit; a digit or a letter from a to f in its place would
    // become part of the escape.
    line.Write("<b>no</b>\x01{0104\r");
    ASSERT_TRUE(RowCountIs(traffic, 3));
    const std::vector<Row> rows = Rows(traffic);
    EXPECT_EQ(rows[1].direction, "RX");
    // A control byte is shown as its hexadecimal value in angle brackets, while a received "<"
    // stays as it is. The row ends where the "{" of the reply begins.
    EXPECT_EQ(rows[1].raw, "<b>no</b><01>");
    EXPECT_EQ(rows[1].meaning, "Bytes outside any reply line");
    EXPECT_EQ(rows[2].raw, "{0104");
    EXPECT_TRUE(rows[2].notes.startsWith("answers #" + rows[0].number)) << rows[2].notes.toStdString();
    EXPECT_TRUE(WaitUntil([&] { return Panel().startsWith("answered in "); })) << Panel().toStdString();
}

// Bytes that are no reply line come as rows of a line each (its line end with it); what the
// terminal reads and sends are rows of the terminal's, its lines the same way and bytes without
// a line end once they have waited 100 ms.
TEST_F(PtyTrafficTest, StrayLinesAndTheTerminalsBytesAreRowsOfTheirOwn) {
    GoOnLine();
    TfrmTraffic* traffic = OpenTraffic();
    TypeInto(w.edSequence, "4");
    LeaveTo(w.btnClose);
    ASSERT_EQ(line.ReadFrames(1), std::vector<std::string>{"{010400\n"});
    line.Write("one\r\ntwo\r\n{0104\r");
    ASSERT_TRUE(RowCountIs(traffic, 4));
    std::vector<Row> rows = Rows(traffic);
    EXPECT_EQ(rows[1].raw, "one<CR><LF>");
    EXPECT_EQ(rows[2].raw, "two<CR><LF>");
    EXPECT_EQ(rows[2].meaning, "Bytes outside any reply line");
    EXPECT_TRUE(rows[3].notes.startsWith("answers #" + rows[0].number)) << rows[3].notes.toStdString();
    // The exchange has to be over before the terminal opens; otherwise the next bytes could still
    // be read as part of it and be recorded as stray bytes, not as the terminal's.
    ASSERT_TRUE(WaitUntil([&] { return !w.CommThread()->IsReading(); }));

    w.mnuTerminal->trigger();
    ASSERT_TRUE(frmTerminal->isVisible());
    line.Write("three\r\nfour");
    // Four rows from before and two from the terminal. Waiting for "four" to become a row before
    // typing keeps the received and the sent bytes in a fixed order.
    ASSERT_TRUE(RowCountIs(traffic, 6));
    frmTerminal->memXmit->setFocus();
    QTest::keyClicks(frmTerminal->memXmit, "A");
    ASSERT_TRUE(RowCountIs(traffic, 7));
    rows = Rows(traffic);
    EXPECT_EQ(rows[4].raw, "three<CR><LF>");
    EXPECT_EQ(rows[4].meaning, "Terminal: received");
    EXPECT_EQ(rows[5].raw, "four");
    EXPECT_EQ(rows[5].meaning, "Terminal: received");
    EXPECT_EQ(rows[6].raw, "A");
    EXPECT_EQ(rows[6].meaning, "Terminal: sent");
    // The command was already taken by ReadFrames, so the typed letter is all that remains,
    // without a line end added to it.
    EXPECT_EQ(line.ReadRest(), "A");
}

// With the terminal closed and no command sent, what the device sends is recorded as it comes:
// a row per line at its time, and bytes without a line end once they have waited 100 ms.
TEST_F(PtyTrafficTest, WhatTheDeviceSendsUnaskedIsRecordedWhenItComes) {
    GoOnLine();
    ASSERT_FALSE(frmTerminal->isVisible());
    TfrmTraffic* traffic = OpenTraffic();
    line.Write("one\r\n");
    // The first line must be in the table before the pause starts, or the gap measured below would
    // mean nothing.
    ASSERT_TRUE(RowCountIs(traffic, 1));
    QElapsedTimer pause;
    pause.start();
    // A condition that never holds turns the wait into a pause of 300 ms, and its time-out is
    // reported as false.
    ASSERT_FALSE(WaitUntil([] { return false; }, 300));
    // Measured, not assumed to be 300, since a loaded machine can stretch the pause. With 310 ms
    // measured, the first two entries must lie at least 305 ms apart.
    const int64_t pausedMs = pause.elapsed();
    line.Write("two\r\nthree");
    ASSERT_TRUE(RowCountIs(traffic, 3));
    QStringList raw;
    for (const Row& row : Rows(traffic)) {
        raw << row.raw;
        EXPECT_EQ(row.meaning, "Bytes outside any reply line");
    }
    EXPECT_EQ(raw, (QStringList{"one<CR><LF>", "two<CR><LF>", "three"}));
    std::vector<TrafficEntry> entries;
    w.Link()->Traffic()->Visit(0, [&](const TrafficEntry& entry) { entries.push_back(entry); });
    ASSERT_EQ(entries.size(), 3u);
    // The first line was recorded before the pause began, not when the next bytes came.
    EXPECT_GE(int64_t(entries[1].SinceOnLineMs - entries[0].SinceOnLineMs), pausedMs - 5);
    EXPECT_EQ(line.ReadRest(), "") << "nothing was sent";
}

} // namespace
