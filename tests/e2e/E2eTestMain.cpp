#include "support/FirebirdServer.h"

#include <QApplication>
#include <QByteArray>

#include <gtest/gtest.h>

// The window's landmarks are drawn on the Qt platform the program runs on in the window test,
// Qt's VNC platform, so that style, fonts and palette are the program's; this process's own screen
// server listens on a free port nobody connects to.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", "vnc:size=800x600:port=" + QByteArray::number(FreeLoopbackPort()));
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
