// The "File" menu's parameter-set items against the simulated device: save, compare, load,
// the progress dialog and its Cancel, a file with errors, and pages left alone while a run goes.
#include "app/AllSettings.h"
#include "app/ParameterSetMenu.h"
#include "app/frm_Main.h"
#include "app/frm_ParameterCompare.h"
#include "controls/NumEdit.h"
#include "paramset/ParameterPlan.h"
#include "paramset/ParameterSet.h"
#include "protocol/ParameterTable.h"
#include "tests/support/AppTestSupport.h"
#include "settings/Basic_ini.h"
#include "tests/support/StartedDevice.h"
#include "tools/devicesim/DeviceSim.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QProgressDialog>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "tests/support/QtGTest.h"

namespace {

// The values of a whole device, as the parameter table has them.
int Whole() {
    // Converted to int so that the tests can put it into QString::arg and subtract from it, as in
    // Whole() - 2.
    return static_cast<int>(WholeDeviceSlots().size());
}

// Drives the menu without a person. The file chooser, the review and the message boxes are all
// answered by hooks or timers, because trigger() returns only when the whole run is over: the
// progress dialog and the review come and go inside that one call. A test therefore sets chosen,
// writeInReview and uncheck before it triggers, and checks the results straight after.
class ParameterMenuTest : public WindowTest<StartedDevice> {
protected:
    explicit ParameterMenuTest(DeviceSimOptions options = {}) : WindowTest(std::move(options)) {
        // The lambda reads chosen when the menu asks, not when it is installed, and serves saving
        // and opening alike. A test that forgets to set chosen gets the path of its previous run.
        SetParameterFileChooser([this](QWidget*, bool, const QString&) { return chosen; });
        // Backups go to a folder of the test's own.
        dataHomeBefore = qgetenv("XDG_DATA_HOME");
        // The old value is read first, since this line replaces it for the whole process. It has
        // to be in place before a load looks up its backup folder.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
        // The review of a load: the boxes that stay checked are written ("Write N values").
        QObject::connect(&reviewer, &QTimer::timeout, [this] {
            // Searched by object name, as the plain comparison window is of the same class. That
            // one must stay open and untouched by this timer.
            auto* review = w.findChild<TfrmParameterCompare*>("frmParameterReview");
            if (!review || !review->isVisible())
                return;
            // Counted before uncheck runs, so reviewed tells what the review offered and not what
            // was left to write.
            reviewed = review->DifferenceCount();
            if (uncheck)
                uncheck(*review);
            // The click ends the review and lets the waiting trigger() go on. It comes after
            // uncheck, so the boxes are already as the test wants them when the window is closed.
            QTest::mouseClick(writeInReview ? review->btnWrite : review->btnCancel, Qt::LeftButton);
        });
        // Polls for the fixture's whole life. The review appears while trigger() is still on the
        // stack, so no line after trigger() in a test could click it.
        reviewer.start(5);
    }
    // The chooser holds a pointer to this fixture and has to go before the fixture does.
    ~ParameterMenuTest() override {
        SetParameterFileChooser(nullptr);
        qputenv("XDG_DATA_HOME", dataHomeBefore);
    }
    // Sorted by name. A folder that was never created gives an empty list, which is how a test
    // sees that no backup was made.
    QStringList Backups() const {
        return QDir(dir.filePath("data/glimora/backups")).entryList({"*.txt"}, QDir::Files, QDir::Name);
    }

    QString File(const char* name) const { return dir.filePath(name); }
    // Uses EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void.
    // After a failure it still returns a set, so the caller's own checks run on.
    ParameterSet ReadSet(const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        std::vector<FileProblem> problems;
        ParameterSet set = ReadParameterFile(QString::fromUtf8(file.readAll()), problems);
        EXPECT_TRUE(problems.empty());
        return set;
    }
    // Leaves chosen at the path and the summary in boxes.Boxes; tests that count boxes afterwards
    // clear them first. A failed ASSERT here ends only this helper, and the calling test goes on.
    void Save(const QString& path) {
        chosen = path;
        menu().mnuSaveParameters->trigger();
        ASSERT_TRUE(QFile::exists(path));
    }
    TParameterSetMenu& menu() { return *w.ParameterSets; }
    // On line, the device saved to device.txt, then its running sequence and the steps of
    // modify sequence 2 changed; returns the memory as saved.
    DeviceMemory SaveThenChangeTwoValues() {
        GoOnLine();
        Save(File("device.txt"));
        const DeviceMemory saved = device.Memory();
        // Changed directly in the simulator, past the application, so file and device differ in
        // two values that the program can learn of only by reading the device again.
        device.UpdateMemory([](DeviceMemory& m) {
            m.RunningSequence = 19;
            m.Sequences[2].Steps = 200;
        });
        return saved;
    }

    DeviceSim& device = line.device;
    // Holds the parameter files, the backups and the settings file of a test, and is deleted with
    // the fixture.
    QTemporaryDir dir;
    QString chosen;
    QByteArray dataHomeBefore;
    QTimer reviewer;
    // True clicks btnWrite, false btnCancel. It is looked at when the review is visible, so a test
    // can change it between two loads.
    bool writeInReview = true;
    // The differences offered by the latest review; -1 means that no review has come up.
    int reviewed = -1;
    // May be empty, and then the boxes stay as the review opened them. Otherwise it gets the
    // visible review just before the button is clicked.
    std::function<void(TfrmParameterCompare&)> uncheck;
};

// A save reads each modify sequence by selecting it on the device. The test checks that this
// selection is undone afterwards and that the answers do not leak into the visible page meanwhile.
TEST_F(ParameterMenuTest, SaveOnLineOnlyWithProgressAndThePagesLeftAlone) {
    EXPECT_FALSE(menu().mnuSaveParameters->isEnabled());
    EXPECT_FALSE(menu().mnuLoadParameters->isEnabled());
    EXPECT_TRUE(w.mnuFile->actions().contains(menu().mnuCompareParameters));
    GoOnLine();
    EXPECT_TRUE(menu().mnuSaveParameters->isEnabled());
    EXPECT_TRUE(menu().mnuCompareParameters->isEnabled());

    ShowPage(w.tsSequence);
    // 77 is a marker: an answer that reached the page during the run would overwrite it.
    w.edOnDelay->SetValue(77);
    QStringList labels;
    bool pageTouched = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* progress = w.findChild<QProgressDialog*>("dlgParameterProgress");
            progress && progress->isVisible())
            labels << progress->labelText();
        // Looks only while the run goes, because the page is read again after it and 77 is then
        // meant to disappear.
        if (menu().IsRunning() && w.edOnDelay->Value() != 77)
            pageTouched = true;
    });
    watch.start(1);
    // Noted before the save, which moves the device's selection.
    const uint8_t sequence = device.Memory().ModifySequence;
    Save(File("device.txt"));
    watch.stop();

    const ParameterSet saved = ReadSet(File("device.txt"));
    EXPECT_TRUE(saved.IsComplete());
    // A name without an extension gets ".txt", as the open dialog lists them.
    chosen = File("sign1");
    menu().mnuSaveParameters->trigger();
    EXPECT_TRUE(QFile::exists(File("sign1.txt")));
    EXPECT_FALSE(QFile::exists(File("sign1")));
    EXPECT_EQ(saved.Value({FindParameter(u"running.sequence"), -1, 0}), device.Memory().RunningSequence);
    EXPECT_EQ(device.Memory().ModifySequence, sequence);
    EXPECT_FALSE(pageTouched) << "the run's answers must not reach the pages";
    // Also shows that the watch timer really fired during the run; without that, pageTouched being
    // false would prove nothing.
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_TRUE(labels.join('\n').contains(QRegularExpression("Reading sequence \\d+ \\(\\d+ of \\d+\\)")))
        << labels.join('\n').toStdString();
    // Afterwards the page shown is read again: channel 1 of the device's modify sequence.
    ASSERT_TRUE(WaitUntil([&] { return w.edOnDelay->Value() != 77; }));
    // The wait above is needed because this reading is answered only after trigger() has returned.
    EXPECT_EQ(w.edOnDelay->Value(), device.Memory().Sequences[sequence].Channels[0].OnDelay);
    // The summary stays in a box until it is closed.
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Save Parameters");
    EXPECT_EQ(boxes.Boxes[0].text, QString("saved %1 values to ").arg(Whole()) + File("device.txt"));
}

TEST_F(ParameterMenuTest, CompareMarksExactlyTheDifferencesAndFiltersThem) {
    GoOnLine();
    Save(File("device.txt"));
    device.UpdateMemory([](DeviceMemory& m) {
        // Adding one modulo 4 changes the value whatever it was and keeps it within 0 to 3: 1
        // becomes 2, and 3 becomes 0.
        m.Sequences[7].Channels[2].BurstCount = (m.Sequences[7].Channels[2].BurstCount + 1) % 4;
        m.ChannelCount = 5;
        m.LedFlashRate = 7;
    });
    chosen = File("device.txt");
    menu().mnuCompareParameters->trigger();
    TfrmParameterCompare* compare = menu().CompareWindow();
    ASSERT_NE(compare, nullptr);
    EXPECT_TRUE(compare->isVisible());
    EXPECT_EQ(compare->DifferenceCount(), 3);
    EXPECT_TRUE(compare->lblSummary->text().endsWith(QString("3 of %1 values differ from the device").arg(Whole())));
    // Lets the layout settle, as the scroll bar has its final range only after the pending events
    // are handled.
    QApplication::processEvents();
    EXPECT_EQ(compare->tblParameters->horizontalScrollBar()->maximum(), 0) << "every column in view";
    // Clicks near the left edge, on the box itself. The middle of a wide check box can lie beyond
    // its text, where a click does nothing.
    QTest::mouseClick(compare->cbDifferencesOnly, Qt::LeftButton, {},
                      QPoint(6, compare->cbDifferencesOnly->height() / 2));
    QStringList shown;
    QTableWidget* table = compare->tblParameters;
    // The filter hides rows and does not remove them, so rowCount() still covers the whole table
    // and each row must be asked. Column 3 holds the file's value and column 4 the device's.
    for (int row = 0; row < table->rowCount(); ++row)
        if (!table->isRowHidden(row))
            shown << table->item(row, 0)->text() + " | " + table->item(row, 1)->text() + " | " +
                         table->item(row, 3)->text() + " | " + table->item(row, 4)->text();
    ASSERT_EQ(shown.size(), 3);
    // The flash rate is stored in steps of 100 ms, so the 7 set above is shown as 700 ms.
    EXPECT_EQ(shown[0], "led.flash_rate | LED Info | 500 ms | 700 ms");
    EXPECT_TRUE(shown[1].startsWith("system.channel_count | System Info | 12 | 5"));
    // Sequences are shown with their index and channels counted from one: Sequences[7].Channels[2]
    // is sequence 7, channel 3.
    EXPECT_TRUE(shown[2].startsWith("channel.3.burst_count | Seqence Info, sequence 7, channel 3 | "));
    QTest::mouseClick(compare->cbDifferencesOnly, Qt::LeftButton, {},
                      QPoint(6, compare->cbDifferencesOnly->height() / 2));
    EXPECT_FALSE(table->isRowHidden(0));
}

// The comparison window keeps its place and size in [forms], as the design's windows do: a
// window made at the next start comes back there.
TEST_F(ParameterMenuTest, TheComparisonWindowKeepsItsPlaceAndSizeInTheSettingsFile) {
    // Set before the window is opened, so that its place is looked up and saved in the test's own
    // file.
    SetIniFilePath(File("Glimora.ini"));
    GoOnLine();
    Save(File("device.txt"));
    chosen = File("device.txt");
    menu().mnuCompareParameters->trigger();
    TfrmParameterCompare* compare = menu().CompareWindow();
    ASSERT_NE(compare, nullptr);
    const QRect screen = compare->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(compare->frameGeometry())) << "opened on the screen";
    compare->resize(640, 300);
    compare->move(120, 90);
    SaveAllSettings(&w);
    TBasic_ini ini(File("Glimora.ini"));
    EXPECT_EQ(ini.ReadInteger("forms", "frmParameterCompare.Width", -1), 640);
    EXPECT_EQ(ini.ReadInteger("forms", "frmParameterCompare.Left", -1), 120);

    // A second window stands in for the one made at the next start. It takes its place from the
    // settings just saved.
    TfrmParameterCompare next(&w);
    PlaceLaterWindow(next, &w);
    EXPECT_EQ(next.pos(), QPoint(120, 90));
    EXPECT_EQ(next.size(), QSize(640, 300));
    // The path is shared by the whole process, and the file it names goes with this test's folder.
    SetIniFilePath(QString());
}

TEST_F(ParameterMenuTest, LoadWritesWhatDiffersAndSumsUp) {
    const DeviceMemory before = SaveThenChangeTwoValues();
    // Drops the summary of the save, so that the count below covers the load alone.
    boxes.Boxes.clear();
    chosen = File("device.txt");
    menu().mnuLoadParameters->trigger();
    EXPECT_EQ(device.Memory().RunningSequence, before.RunningSequence);
    EXPECT_EQ(device.Memory().Sequences[2].Steps, before.Sequences[2].Steps);
    EXPECT_EQ(reviewed, 2) << "the two differences were reviewed first";
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Load Parameters");
    ASSERT_EQ(Backups().size(), 1);
    // The counts add up to the whole device: 2 written and Whole() - 2 unchanged. The backup's
    // name is taken from the folder, as the test does not know it beforehand.
    EXPECT_EQ(boxes.Boxes[0].text, "backup of the device's values before the load: " +
                                       dir.filePath("data/glimora/backups/" + Backups()[0]) +
                                       QString(" (load it to undo)\nwritten 2, unchanged %1, refused 0, mismatched 0")
                                           .arg(Whole() - 2));
}

TEST_F(ParameterMenuTest, TheReviewWritesOnlyTheCheckedValuesAndCancelWritesNothing) {
    const DeviceMemory before = SaveThenChangeTwoValues();
    // Cancel in the review: nothing is written, nothing is backed up, no box.
    writeInReview = false;
    boxes.Boxes.clear();
    // Empties the log after the save, so that the frames checked below come from the load alone.
    device.ClearLog();
    chosen = File("device.txt");
    menu().mnuLoadParameters->trigger();
    EXPECT_EQ(reviewed, 2);
    EXPECT_EQ(device.Memory().RunningSequence, 19);
    EXPECT_EQ(device.Memory().Sequences[2].Steps, 200);
    EXPECT_TRUE(Backups().isEmpty());
    EXPECT_TRUE(boxes.Boxes.empty());
    for (const std::string& frame : device.LastFrames()) {
        // A logged frame is hex text whose first two digits are the command code: "1A" at the
        // front gives 26.
        const auto code = static_cast<uint8_t>(std::stoi(frame.substr(0, 2), nullptr, 16));
        // Selecting a modify sequence is allowed besides reading, since the values of a sequence
        // can be read only while it is selected.
        EXPECT_TRUE(DeviceCode::IsRead(code) || code == DeviceCode::SetModifySequence) << frame;
    }
    // An empty log would pass the loop above without checking anything.
    EXPECT_FALSE(device.LastFrames().empty()) << "the device was read";

    // The running sequence unchecked: only the steps are written.
    writeInReview = true;
    uncheck = [](TfrmParameterCompare& review) {
        // The button's text follows the boxes at once: 2 values here, 1 after the running sequence
        // is unchecked.
        EXPECT_EQ(review.btnWrite->text(), "Write 2 values");
        for (int row = 0; row < review.tblParameters->rowCount(); ++row)
            if (review.tblParameters->item(row, 0)->text() == "running.sequence")
                review.tblParameters->item(row, 0)->setCheckState(Qt::Unchecked);
        EXPECT_EQ(review.btnWrite->text(), "Write 1 value");
    };
    menu().mnuLoadParameters->trigger();
    EXPECT_EQ(device.Memory().RunningSequence, 19);
    EXPECT_EQ(device.Memory().Sequences[2].Steps, before.Sequences[2].Steps);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    // The unchecked value is in none of the counts: 1 written and Whole() - 2 unchanged make
    // Whole() - 1.
    EXPECT_TRUE(boxes.Boxes[0].text.endsWith(QString("written 1, unchanged %1, refused 0, mismatched 0").arg(Whole() - 2)))
        << boxes.Boxes[0].text.toStdString();
}

TEST_F(ParameterMenuTest, ALoadCancelledWhileWritingTellsWhatWentIn) {
    const DeviceMemory before = SaveThenChangeTwoValues();
    QStringList labels;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto* progress = w.findChild<QProgressDialog*>("dlgParameterProgress");
        if (!progress || !progress->isVisible())
            return;
        // The timer fires many times under one label, so a label is noted only when it changes.
        if (labels.isEmpty() || labels.back() != progress->labelText())
            labels << progress->labelText();
        // The sections are written one after another, the running sequence before sequence 2.
        // Cancelling at this label therefore leaves exactly one of the two values written.
        if (progress->labelText().startsWith("Writing sequence 2"))
            QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    });
    // An interval of 0 fires each time the event loop is free, so that a label shown only briefly
    // is not missed.
    canceller.start(0);
    boxes.Boxes.clear();
    chosen = File("device.txt");
    menu().mnuLoadParameters->trigger();
    canceller.stop();
    EXPECT_TRUE(labels.join('\n').contains(QRegularExpression("\nWriting running \\(\\d+ of \\d+\\)\n")))
        << labels.join('\n').toStdString();
    // The running sequence went in; the steps of modify sequence 2 did not.
    EXPECT_EQ(device.Memory().RunningSequence, before.RunningSequence);
    EXPECT_EQ(device.Memory().Sequences[2].Steps, 200);
    EXPECT_EQ(device.Memory().ModifySequence, before.ModifySequence);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    // What is left and how to finish it.
    const QString text = boxes.Boxes[0].text;
    // Of the two differences one was written and one is left, so written and unchanged add up to
    // Whole() - 1.
    EXPECT_TRUE(text.contains("stopped early: 1 value(s) not written, in [sequence 2]\n"
                              "these sections now differ from the file: [sequence 2]\n"
                              "the device's modify sequence was selected again\n"
                              "to finish: choose File > Load Parameters... with device.txt again (the same load again "
                              "writes only what still differs)\n"
                              "written 1, unchanged " + QString::number(Whole() - 2) + ", refused 0, mismatched 0"))
        << text.toStdString();
    // Loading again finishes the job.
    boxes.Boxes.clear();
    menu().mnuLoadParameters->trigger();
    EXPECT_EQ(device.Memory().Sequences[2].Steps, before.Sequences[2].Steps);
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    // Only the steps still differed, so the value written by the first load now counts as
    // unchanged: 1 and Whole() - 1 make the whole.
    EXPECT_TRUE(boxes.Boxes[0].text.endsWith(QString("written 1, unchanged %1, refused 0, mismatched 0").arg(Whole() - 1)));
}

class RefusingDeviceMenuTest : public ParameterMenuTest {
protected:
    // Static, because it is called for the base class's argument before this object is built.
    static DeviceSimOptions Narrow() {
        DeviceSimOptions options;
        // The device accepts on delays of 0 to 40 only, a narrower range than the parameter file
        // allows. A value of 100 thus passes the file check and is refused on writing.
        options.Limits[DeviceCode::SetOnDelay] = {0, 40};
        return options;
    }
    RefusingDeviceMenuTest() : ParameterMenuTest(Narrow()) {}
};

TEST_F(RefusingDeviceMenuTest, ARefusedValueIsListedInTheSummary) {
    GoOnLine();
    Save(File("device.txt"));
    // Set directly in memory, where the limit of 40 does not apply. Channels[15] is channel 16 in
    // the file.
    device.UpdateMemory([](DeviceMemory& m) { m.Sequences[1].Channels[15].OnDelay = 200; });
    QFile file(File("device.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    // The device holds 200 now; the file asks for 100, which it refuses.
    const int section = text.indexOf("[sequence 1]");
    // The same key stands in every sequence's section, so the search starts at the section's
    // heading.
    const int key = text.indexOf("channel.16.on_delay = ", section);
    // Replaces from the key up to the line's end, whatever length the old value has.
    text.replace(key, text.indexOf('\n', key) - key, "channel.16.on_delay = 100");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    file.close();
    boxes.Boxes.clear();
    chosen = File("device.txt");
    menu().mnuLoadParameters->trigger();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_TRUE(boxes.Boxes[0].text.startsWith("[sequence 1] channel.16.on_delay = 100: refused by the device: "
                                               "Invalid Value\n"))
        << boxes.Boxes[0].text.toStdString();
    // The refused value is counted apart: 1 refused and Whole() - 1 unchanged.
    EXPECT_TRUE(boxes.Boxes[0].text.endsWith(QString("written 0, unchanged %1, refused 1, mismatched 0").arg(Whole() - 1)));
}

class ReadRefusingDeviceMenuTest : public ParameterMenuTest {
protected:
    static DeviceSimOptions RefusingSteps() {
        DeviceSimOptions options;
        // The device answers each reading of the steps with a refusal. The save still writes its
        // file and names the values left out.
        options.RefusedReads = {DeviceCode::ReadSteps};
        return options;
    }
    ReadRefusingDeviceMenuTest() : ParameterMenuTest(RefusingSteps()) {}
};

TEST_F(ReadRefusingDeviceMenuTest, ASaveOfADeviceThatLacksValuesNamesThem) {
    GoOnLine();
    boxes.Boxes.clear();
    chosen = File("device.txt");
    menu().mnuSaveParameters->trigger();
    EXPECT_TRUE(QFile::exists(File("device.txt")));
    ASSERT_FALSE(boxes.Boxes.empty());
    EXPECT_EQ(boxes.Boxes[0].caption, "Save Parameters");
    EXPECT_TRUE(boxes.Boxes[0].text.startsWith("sequence.steps: not given by the device: ") ||
                boxes.Boxes[0].text.startsWith("[sequence 0] sequence.steps: not given by the device: "))
        << boxes.Boxes[0].text.toStdString();
    EXPECT_EQ(boxes.Boxes[0].icon, QMessageBox::Warning);
}

TEST_F(ParameterMenuTest, CancelStopsTheRunSavesNothingAndRestores) {
    GoOnLine();
    const uint8_t sequence = device.Memory().ModifySequence;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        auto* progress = w.findChild<QProgressDialog*>("dlgParameterProgress");
        // Cancelled at sequence 3, when the run has already moved the device's selection, so the
        // check of ModifySequence below has something to restore.
        if (progress && progress->labelText().startsWith("Reading sequence 3"))
            QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    });
    canceller.start(0);
    chosen = File("cancelled.txt");
    menu().mnuSaveParameters->trigger();
    canceller.stop();
    EXPECT_FALSE(QFile::exists(File("cancelled.txt")));
    EXPECT_EQ(device.Memory().ModifySequence, sequence);
    EXPECT_TRUE(boxes.Boxes.empty());
    EXPECT_FALSE(menu().IsRunning());
}

TEST_F(ParameterMenuTest, ALineLostHalfWayIsReportedAsLostNotAsUnanswered) {
    GoOnLine();
    // The device goes in the middle of the modify sequences; the user takes a few seconds
    // over the "Serial Error" box, longer than five resends would take.
    QTimer unplug;
    QObject::connect(&unplug, &QTimer::timeout, [&] {
        auto* progress = w.findChild<QProgressDialog*>("dlgParameterProgress");
        if (progress && progress->labelText().startsWith("Reading sequence 3")) {
            // Stopped first, so that a later tick under the same label does not hang up again.
            unplug.stop();
            device.HangUp();
        }
    });
    unplug.start(0);
    // Replaces the fixture's recorder but fills the same list. The former hook is returned and put
    // back after the run.
    const MessageBoxHook recorder = SetMessageBoxHook([&](const MessageBoxRequest& request) {
        boxes.Boxes.push_back(request);
        if (request.caption == "Serial Error")
            QTest::qWait(3500);
        return QMessageBox::Ok;
    });
    chosen = File("lost.txt");
    menu().mnuSaveParameters->trigger();
    SetMessageBoxHook(recorder);
    EXPECT_FALSE(QFile::exists(File("lost.txt")));
    ASSERT_EQ(boxes.Boxes.size(), 2u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Serial Error");
    EXPECT_EQ(boxes.Boxes[1].text, "link error: the line was lost\nstopped; nothing was saved\n"
                                   "the device's modify sequence could not be selected again");
    EXPECT_FALSE(w.OnLine());
    EXPECT_FALSE(menu().IsRunning());
}

TEST_F(ParameterMenuTest, AFileWithErrorsIsListedAndNothingIsSent) {
    GoOnLine();
    QFile file(File("bad.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[led]\nled.flash_rate = 950\nled.colour = 2\n");
    file.close();
    // Taken after going on line, whose own frames would otherwise be counted. An equal number
    // afterwards shows that the load sent nothing.
    const uint64_t frames = device.FrameCount();
    chosen = File("bad.txt");
    menu().mnuLoadParameters->trigger();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.Boxes[0].caption, "Parameter File");
    EXPECT_TRUE(boxes.Boxes[0].text.contains(
        "Line 2: led.flash_rate: 950 is out of range (0 to 900 in steps of 100)"));
    EXPECT_TRUE(boxes.Boxes[0].text.contains("Line 3: unknown key led.colour in [led]"));
    EXPECT_TRUE(boxes.Boxes[0].text.contains("nothing was sent to the device"));
    EXPECT_EQ(device.FrameCount(), frames);
}

// The table's ranges reach the fields: every numeric field's tool tip gives range and unit,
// below the hint where the field shows its hint.
TEST_F(ParameterMenuTest, NumericFieldsShowTheirRangesAsToolTips) {
    const std::pair<TNumEdit*, const char*> rows[] = {
        {w.edSequence, "Range: 1 to 20"},
        {w.edSteps, "Range: 1 to 255 x 100 ms"},
        {w.edFadeControl, "Range: 0 to 100 %"},
        {w.edBurstCount, "Range: 0 to 3"},
        {w.edChannel, "Range: 1 to 16"},
        {w.edTimeOut, "Range: 0 to 25500 ms, in steps of 100 ms"},
        {w.edLedFlashRate, "Range of 0 to 900ms in steps of 100ms\nRange: 0 to 900 ms, in steps of 100 ms"},
        {w.edLedBurstCount, "Range of 0 to 15 counts\nRange: 0 to 15"},
    };
    for (const auto& [field, tip] : rows)
        EXPECT_EQ(field->toolTip(), tip) << field->objectName().toStdString();
    // This field keeps its hint in the property while its tool tip holds the range alone.
    EXPECT_EQ(w.edBurstCount->property("hint").toString(), "Range of 0 to 16") << "the hints stay";
}

} // namespace

namespace {

// A file's name is text in the comparison window: percent signs are no pattern of the summary
// and markup is no markup, also in the table's tool tips.
TEST(ParameterCompareText, AFileNameWithPercentSignsAndMarkupIsShownAsText) {
    TfrmParameterCompare compare(nullptr);
    ParameterSet file, device;
    const ParameterSlot slot{FindParameter(u"running.sequence"), -1, 0};
    // One slot filled in both sets with different values gives the "1 of 1" below.
    file.Set(slot, 3);
    device.Set(slot, 4);
    // Both names hold place markers of QString::arg. If a name were put into the pattern before
    // the counts, a later arg() would replace the marker inside the name.
    for (const QString& name : {QString("100%1.txt"), QString("%2 <b>x</b> %3.txt")}) {
        SCOPED_TRACE(name.toStdString());
        compare.ShowSets(name, file, device);
        EXPECT_EQ(compare.lblSummary->textFormat(), Qt::PlainText);
        EXPECT_EQ(compare.lblSummary->text(), name + ": 1 of 1 values differ from the device");
    }
}

} // namespace
