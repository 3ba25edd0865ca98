#pragma once
// The about dialog: the program's version and build time.
#include <QDialog>
#include <QLabel>

#include <string>
#include <vector>

namespace tavrin {

class ViewAbout : public QDialog {
    Q_OBJECT
public:
    explicit ViewAbout(QWidget* parent = nullptr);
    QLabel* lblVersionTitle;
    QLabel* lblVersion;
    QLabel* lblBuildTimeTitle;
    QLabel* lblBuildTime;
};

class ControlAbout {
public:
    explicit ControlAbout(ViewAbout* view);
};

// The executable's file description ("Tavrin" when there is none).
std::string get_file_description();
// The product version as four texts; "2","1","0","1" without version information.
std::vector<std::string> get_version();
// The executable's modification time, "YYYY-MM-DD HH:MM:SS"; "2021-01-01 12:30:59" when it
// cannot be examined.
std::string get_build_time();

}  // namespace tavrin
