/*
 * Shows a program's description, version and build time, read from its executable when the dialog
 * is set up. ViewAbout only lays out a grid of two titles and two empty value labels; ControlAbout
 * then fills the values through the free functions below. Each of those examines the executable
 * anew and falls back to a fixed text when it finds nothing, so the dialog always has something to
 * show.
 */
#include "gui/about_dialog.h"
#include "util/fs.h"

#include <QDateTime>
#include <QFileInfo>
#include <QGridLayout>
#include <QIcon>
#include <QVBoxLayout>

#include "platform/version.h"
#include "util/constants.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

ViewAbout::ViewAbout(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于Tavrin"));
    setWindowIcon(QIcon(QStringLiteral(":/images/Tavrin.png")));
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout();
    outer->addLayout(grid);
    lblVersionTitle = new QLabel(QStringLiteral("版本"), this);
    lblVersionTitle->setObjectName(QStringLiteral("lblVersionTitle"));
    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblBuildTimeTitle = new QLabel(QStringLiteral("构建时间"), this);
    lblBuildTimeTitle->setObjectName(QStringLiteral("lblBuildTimeTitle"));
    lblBuildTime = new QLabel(this);
    lblBuildTime->setObjectName(QStringLiteral("lblBuildTime"));
    grid->addWidget(lblVersionTitle, 0, 0);
    grid->addWidget(lblVersion, 0, 1);
    grid->addWidget(lblBuildTimeTitle, 1, 0);
    grid->addWidget(lblBuildTime, 1, 1);
}

ControlAbout::ControlAbout(ViewAbout* view)
{
    TLOG_DEBUG("Start init ControlAbout dialog");
    view->lblVersion->setText(QString::fromStdString(get_file_description() + " " + join(get_version(), ".")));
    view->lblBuildTime->setText(QString::fromStdString(get_build_time()));
    TLOG_DEBUG("Done init ControlAbout dialog");
}

namespace {

// A failure is only logged; callers have to check `found` before they use the other fields.
platform::VersionInfo version_info()
{
    std::string error;
    platform::VersionInfo info = platform::read_version_info(app_file(execute_name), error);
    if (!info.found) {
        TLOG_DEBUG("取得文件版本信息失败！");
        TLOG_DEBUG(error);
    }
    return info;
}

}  // namespace

std::string get_file_description()
{
    platform::VersionInfo info = version_info();
    return info.found && !info.file_description.empty() ? info.file_description : std::string("Tavrin");
}

std::vector<std::string> get_version()
{
    platform::VersionInfo info = version_info();
    if (!info.found) return {"2", "1", "0", "1"};
    if (info.product_version.size() != 4) return {"2", "0", "0", "1"};
    std::vector<std::string> out;
    for (unsigned v : info.product_version) out.push_back(std::to_string(v));
    return out;
}

std::string get_build_time()
{
    QFileInfo file(QString::fromStdString(app_file(execute_name)));
    if (!file.exists()) {
        TLOG_DEBUG(format("无法取得文件时间：{}", execute_name));
        return "2021-01-01 12:30:59";
    }
    // The file's modification time stands for the build time. In Qt's format "MM" is the month and
    // "mm" the minutes.
    return file.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

}  // namespace tavrin
