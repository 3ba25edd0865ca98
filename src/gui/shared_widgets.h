#pragma once
// Small widgets shared by the task dialogs: path pickers for a folder and for a file, and the
// groups the trading queries' dialogs share.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

namespace tavrin {

// Gives a new widget its object name (the name tests and style sheets find it by).
template <class W>
W* with_name(W* widget, const char* name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

class PathBrowserBase : public QWidget {
    Q_OBJECT
public:
    void setText(const QString& text) { lnEdtPath->setText(text); }
    QString text() const { return lnEdtPath->text(); }
    QLineEdit* lnEdtPath;
    QPushButton* pshBtnPathBrowser;

signals:
    void sigUpdatePath(const QString& path);

protected:
    explicit PathBrowserBase(QWidget* parent);
    // Opens the chooser; an empty result means cancelled.
    virtual QString choose(const QString& start) = 0;

private slots:
    void browse();
};

// A folder.
class PathBrowser : public PathBrowserBase {
    Q_OBJECT
public:
    explicit PathBrowser(QWidget* parent = nullptr) : PathBrowserBase(parent) {}

protected:
    QString choose(const QString& start) override;
};

// A file.
class FileBrowser : public PathBrowserBase {
    Q_OBJECT
public:
    explicit FileBrowser(QWidget* parent = nullptr) : PathBrowserBase(parent) {}

protected:
    QString choose(const QString& start) override;
};

// "接口类型" of the trading queries' dialogs: 当日成交, 历史成交 (always disabled) and 持仓.
class InterfaceTypeGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit InterfaceTypeGroup(QWidget* parent);
    QCheckBox* chkBxRealdeal;
    QCheckBox* chkBxHisDeal;
    QCheckBox* chkBxHold;
};

// "文件配置" of the trading queries' dialogs: save path, the start day (hidden until
// 历史成交 is ticked), prefix, suffix and the limit period.
class QueryFileGroup : public QGroupBox {
    Q_OBJECT
public:
    QueryFileGroup(QWidget* parent, const QString& start_day_label, const QString& start_day_tooltip,
                   const QString& limit_tooltip);
    QLabel* lblOutputPath;
    PathBrowser* lnEdtOutputPath;
    QLabel* lblStartDay;
    QComboBox* cmbBxStartDay;
    QLabel* lblPrefix;
    QLineEdit* lnEdtPrefix;
    QLabel* lblSuffix;
    QLineEdit* lnEdtSuffix;
    QLabel* lblLimitPeriod;
    QSpinBox* spnBxLimitPeriod;

    // The start day is shown only while historical deals are asked for.
    void show_start_day(bool shown);
};

}  // namespace tavrin
