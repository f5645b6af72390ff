// Entry point of the GUI test programs: one application on the offscreen platform that
// shows handler errors as the tool does, and no real modal box.
#include "controls/ErrorDisplay.h"
#include "tests/support/DefaultBoxAnswer.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ErrorDisplayApplication app(argc, argv);
    AnswerUnrecordedMessageBoxes();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
