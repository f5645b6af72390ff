// Entry point of the GUI test programs: one application on the offscreen platform that
// shows handler errors as the tool does, and no real modal box: a box that no test
// records is printed and answered with OK (or Yes, or Cancel), so a test never hangs.
#include "controls/ErrorDisplay.h"
#include "controls/MessageBox.h"

#include <gtest/gtest.h>
#include <iostream>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ErrorDisplayApplication app(argc, argv);
    SetMessageBoxHook([](const MessageBoxRequest& request) {
        std::cerr << "message box \"" << request.caption.toStdString() << "\": " << request.text.toStdString()
                  << "\n";
        for (auto button : {QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Cancel})
            if (request.buttons.testFlag(button))
                return button;
        return QMessageBox::NoButton;
    });
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
