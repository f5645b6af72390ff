// Window placement in the settings file: the keys of a sizeable and a fixed window, a maximised
// window, places off every screen, and placement read from missing and hand-mangled files.
#include "app/FormPlacement.h"
#include "settings/Basic_ini.h"
#include "tests/support/SettingsFileFixture.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A resizable main window and a fixed-size terminal window, named as the tool names them.
struct Windows {
    // The bounds set here stand for the windows' own placement, and the tests use stored values
    // that differ from them, so a result shows which source won. The object names matter because
    // they are the prefixes of the keys in the file, as in frmMain.Left.
    Windows() {
        main.setObjectName("frmMain");
        main.move(202, 162);
        main.resize(382, 343);
        terminal.setObjectName("frmTerminal");
        terminal.setFixedSize(420, 300);
        terminal.move(50, 60);
    }
    QWidget main;
    QWidget terminal;
};

class PlacementFile : public ::testing::Test {
protected:
    // Each test gets a fresh folder. No settings file exists at the path until a test writes one,
    // which is how the missing-file case is made.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("Glimora.ini");
    }
    void Write(const QByteArray& data) { WriteBytes(path, data); }
    QByteArray Text() const { return ReadBytes(path); }

    QTemporaryDir dir;
    QString path;
};

// The terminal has a fixed size, so its stored Height, Width and State are passed over: 99 x 99 in
// the file leaves it at 420 x 300, while its Left and Top are applied.
TEST_F(PlacementFile, SizeableWindowGetsFiveKeysFixedWindowTwo) {
    Write("[forms]\n"
          "frmMain.State=1\nfrmMain.Left=10\nfrmMain.Top=20\nfrmMain.Height=200\nfrmMain.Width=300\n"
          "frmTerminal.Left=30\nfrmTerminal.Top=40\nfrmTerminal.Height=99\nfrmTerminal.Width=99\n"
          "frmTerminal.State=2\n");
    Windows w;
    TBasic_ini ini(path);
    LoadFormPlacement(ini, w.main);
    LoadFormPlacement(ini, w.terminal);
    EXPECT_EQ(QRect(w.main.pos(), w.main.size()), QRect(10, 20, 300, 200));
    EXPECT_FALSE(w.main.isMaximized()) << "any state but 2 is normal";
    EXPECT_EQ(QRect(w.terminal.pos(), w.terminal.size()), QRect(30, 40, 420, 300)) << "fixed size stays";
    EXPECT_FALSE(w.terminal.isMaximized());

    Write("[forms]\nfrmMain.Left=bad\nfrmMain.Width=\n");
    // A new pair of windows is needed because the first pair has already been moved; the window's
    // own 202, 162 could not be told from a leftover otherwise.
    Windows fresh;
    TBasic_ini freshIni(path);
    LoadFormPlacement(freshIni, fresh.main);
    EXPECT_EQ(QRect(fresh.main.pos(), fresh.main.size()), QRect(202, 162, 382, 343))
        << "unreadable values keep the window's own";
}

TEST_F(PlacementFile, MaximisedWindowStoresOnlyItsStateAndComesBackAtItsNormalBounds) {
    Write(
        "[forms]\nfrmMain.State=0\nfrmMain.Left=10\nfrmMain.Top=20\nfrmMain.Height=200\nfrmMain.Width=300\n");
    {
        Windows w;
        w.main.setWindowState(Qt::WindowMaximized);
        TBasic_ini ini(path);
        SaveFormPlacement(ini, w.main);
        SaveFormPlacement(ini, w.terminal);
        // The file is read back as bytes and through a second ini object below, so the changes
        // have to be on disk by then.
        ini.UpdateFile();
    }
    // State goes from 0 to 2 while the four bounds keep the file's values, although the window
    // itself was made at 202, 162 with 382 x 343. Writing the bounds of a maximised window would
    // lose the place to return to.
    EXPECT_TRUE(Text().startsWith("[forms]\nfrmMain.State=2\nfrmMain.Left=10\nfrmMain.Top=20\n"
                                  "frmMain.Height=200\nfrmMain.Width=300\nfrmTerminal.Left=50\n"));

    Windows next;
    TBasic_ini nextIni(path);
    LoadFormPlacement(nextIni, next.main);
    EXPECT_TRUE(next.main.isMaximized());
    // Leaving the maximised state brings out the normal bounds that loading set underneath it.
    next.main.setWindowState(Qt::WindowNoState);
    EXPECT_EQ(QRect(next.main.pos(), next.main.size()), QRect(10, 20, 300, 200));
}

TEST_F(PlacementFile, PlacementOffEveryScreenOrBeyondTheDesktopIsNotAppliedAsItStands) {
    const QRect desktop = QGuiApplication::primaryScreen()->availableGeometry();
    Write("[forms]\nfrmMain.Left=100000\nfrmMain.Top=-100000\nfrmMain.Height=99999999\nfrmMain.Width="
          "2000000000\n"
          "frmTerminal.Left=-5000\nfrmTerminal.Top=70\n");
    Windows w;
    TBasic_ini ini(path);
    LoadFormPlacement(ini, w.main);
    LoadFormPlacement(ini, w.terminal);
    // Both coordinates are refused, so the window's own place stays. The size is cut to the
    // available desktop instead of being refused.
    EXPECT_EQ(QRect(w.main.pos(), w.main.size()), QRect(202, 162, desktop.width(), desktop.height()));
    // Left and top are judged separately: -5000 is dropped for the window's own 50, and 70 is
    // taken.
    EXPECT_EQ(w.terminal.pos(), QPoint(50, 70)) << "the reachable coordinate is still taken";
}

// Whether a stored place shows the window on a screen: two screens side by side, a window of
// 400 x 300; the extremes of 32 bits must not wrap round onto a screen.
struct PlaceRow {
    const char* name;
    // 64 bits leave room for sums such as INT32_MAX + 400 without overflow.
    qint64 left, top;
    bool onScreen;
};

// GoogleTest finds this by the argument's type and prints the row's name in a failure in place of
// its raw bytes.
void PrintTo(const PlaceRow& row, std::ostream* os) {
    *os << row.name;
}

class PlaceOnScreen : public ::testing::TestWithParam<PlaceRow> {};

// The limits follow from the window size. At left -368 a width of 400 leaves 32 pixels on the
// first screen, at -369 just 31; at top -268 a height of 300 leaves 32, at -269 just 31. Both
// directions must hold on the same screen: 1500, 900 is within the first screen's height but
// beside it, and below the second, which ends at 768.
TEST_P(PlaceOnScreen, NeedsThirtyTwoPixelsEachWayOnOneScreen) {
    const QList<QRect> screens{QRect(0, 0, 1280, 1024), QRect(1280, 0, 1024, 768)};
    EXPECT_EQ(IsPlaceOnSomeScreen(GetParam().left, GetParam().top, QSize(400, 300), screens),
              GetParam().onScreen);
}

// The row names become part of the test names, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Places, PlaceOnScreen,
    ::testing::Values(
        PlaceRow{"Origin", 0, 0, true}, PlaceRow{"SecondScreen", 1500, 100, true},
        PlaceRow{"MostlyLeftOfTheFirst", -368, 10, true}, PlaceRow{"TooFarLeft", -369, 10, false},
        PlaceRow{"MostlyAboveTheFirst", 10, -268, true}, PlaceRow{"TooFarUp", 10, -269, false},
        PlaceRow{"BelowTheSecondOnly", 1500, 900, false}, PlaceRow{"RightOfEverything", 2304, 0, false},
        PlaceRow{"LeftMaxTopMin", INT32_MAX, INT32_MIN, false},
        PlaceRow{"LeftMinTopMax", INT32_MIN, INT32_MAX, false},
        PlaceRow{"BothMax", INT32_MAX, INT32_MAX, false}, PlaceRow{"BothMin", INT32_MIN, INT32_MIN, false},
        PlaceRow{"LeftMaxOnly", INT32_MAX, 0, false}),
    [](const ::testing::TestParamInfo<PlaceRow>& info) { return std::string(info.param.name); });

TEST_F(PlacementFile, RoundTripsAndAMissingFileKeepsTheWindowsOwn) {
    {
        Windows w;
        TBasic_ini ini(path);
        LoadFormPlacement(ini, w.main);
        EXPECT_EQ(QRect(w.main.pos(), w.main.size()), QRect(202, 162, 382, 343));
    }
    Windows w;
    w.main.move(15, 25);
    w.main.resize(500, 400);
    w.terminal.move(70, 80);
    {
        // Saving and loading use separate ini objects with UpdateFile between them, so the values
        // really pass through the file.
        TBasic_ini ini(path);
        SaveFormPlacement(ini, w.main);
        SaveFormPlacement(ini, w.terminal);
        ini.UpdateFile();
    }
    Windows back;
    TBasic_ini ini(path);
    LoadFormPlacement(ini, back.main);
    LoadFormPlacement(ini, back.terminal);
    EXPECT_EQ(QRect(back.main.pos(), back.main.size()), QRect(15, 25, 500, 400));
    EXPECT_EQ(back.terminal.pos(), QPoint(70, 80));
}

TEST(PlacementFromMangledFiles, KeepTheWindowsOwn) {
    for (const char* name : {"binary_junk.ini", "no_sections.ini", "duplicates.ini", "crlf_bom.ini"}) {
        SCOPED_TRACE(name);
        QTemporaryDir dir;
        const QString path = dir.filePath("Glimora.ini");
        const QByteArray original = ReadBytes(QStringLiteral(GLIMORA_SETTINGS_DATA "/") + name);
        // Without this check a data file that could not be read would look like an empty one, and
        // the test would pass without trying the mangled content.
        ASSERT_FALSE(original.isEmpty());
        // The window code works on a copy in the temporary folder, which leaves the shared test
        // data as it is.
        WriteBytes(path, original);
        Windows w;
        TBasic_ini ini(path);
        LoadFormPlacement(ini, w.main);
        EXPECT_EQ(QRect(w.main.pos(), w.main.size()), QRect(202, 162, 382, 343));
    }
}

} // namespace
