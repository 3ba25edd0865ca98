// The main of the window tests: an application that outlives its windows, offscreen unless a
// platform is named (QT_QPA_PLATFORM=xcb under Xvfb). A window started in full (with_gui)
// starts its logging process from this executable, so the main also serves that role.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>
#include <string>

#include "logging/logger_process.h"
#include "runtime/worker_args.h"

int main(int argc, char** argv)
{
    if (argc > 2 && std::strcmp(argv[1], tavrin::logger_role_arg) == 0 &&
        std::strncmp(argv[2], tavrin::file_log_arg, std::strlen(tavrin::file_log_arg)) == 0)
        return tavrin::run_logger_process(std::string(argv[2] + std::strlen(tavrin::file_log_arg)));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
