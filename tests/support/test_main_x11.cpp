// Entry point of the window tests on a real X server: each run starts its own Xvfb and openbox
// (TestXDisplay) and one application on the xcb platform there, stopped again at the end. Only
// listing the tests (as CTest's discovery does) needs no display.
#include "controls/ErrorDisplay.h"
#include "tests/support/DefaultBoxAnswer.h"
#include "tests/support/TestXDisplay.h"

#include <cstring>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

// Under LeakSanitizer (tools/run-asan): the D-Bus library that the xcb platform loads keeps a
// buffer to the end, which is the library's and no fault of the tool.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    std::unique_ptr<TestXDisplay> display;
    if (listing) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else {
        display = std::make_unique<TestXDisplay>();
        if (!display->Ok()) {
            std::cerr << "no X server for the window tests: " << display->Error().toStdString() << "\n";
            return 1;
        }
        qputenv("DISPLAY", display->Name().toLocal8Bit());
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    int rc = 0;
    {
        ErrorDisplayApplication app(argc, argv);
        AnswerUnrecordedMessageBoxes();
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
