/*
 * Pairs a line edit with a "..." button and reports the path through sigUpdatePath, whether it was
 * typed or picked. The browse slot in the base runs the whole flow and calls the virtual choose,
 * which one subclass answers with a folder dialog and the other with a file dialog.
 */
#include "view/common_widget.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>

namespace tavrin {

PathBrowserBase::PathBrowserBase(QWidget* parent) : QWidget(parent)
{
    auto* lyt = new QHBoxLayout(this);
    lyt->setContentsMargins(0, 0, 0, 0);
    lnEdtPath = new QLineEdit(this);
    lnEdtPath->setObjectName(QStringLiteral("lnEdtPath"));
    pshBtnPathBrowser = new QPushButton(QStringLiteral("..."), this);
    pshBtnPathBrowser->setObjectName(QStringLiteral("pshBtnPathBrowser"));
    pshBtnPathBrowser->setFixedWidth(25);
    lyt->addWidget(lnEdtPath);
    lyt->addWidget(pshBtnPathBrowser);
    lyt->addStretch();
    connect(pshBtnPathBrowser, &QPushButton::clicked, this, &PathBrowserBase::browse);
    connect(lnEdtPath, &QLineEdit::editingFinished, this, [this] { emit sigUpdatePath(lnEdtPath->text()); });
}

void PathBrowserBase::browse()
{
    const QString start = lnEdtPath->text().isEmpty() ? QDir::currentPath() : lnEdtPath->text();
    const QString chosen = choose(start);
    if (chosen.isEmpty()) return;
    // Setting the text from code does not raise editingFinished, so the picked path has to be
    // emitted separately below.
    lnEdtPath->setText(chosen);
    emit sigUpdatePath(chosen);
}

QString PathBrowser::choose(const QString& start)
{
    return QFileDialog::getExistingDirectory(this, QStringLiteral("打开路径"), start);
}

QString FileBrowser::choose(const QString& start)
{
    return QFileDialog::getOpenFileName(this, QStringLiteral("打开文件"), start);
}

}  // namespace tavrin
