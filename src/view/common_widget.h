#pragma once
// Small widgets shared by the task dialogs: path pickers for a folder and for a file.
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace tavrin {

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

}  // namespace tavrin
