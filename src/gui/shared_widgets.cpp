/*
 * Builds the composite widgets that the task dialogs embed. In a path picker the base class owns
 * the line edit, the button and the update signal, while a subclass supplies just the chooser
 * through choose(). The two group boxes create named child widgets and lay them out in a grid;
 * reading and writing the values is left to whoever uses the public pointers.
 */
#include "gui/shared_widgets.h"

#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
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
    // choose() is pure virtual in this class, so browse() must not be called from this
    // constructor; a click arrives only after the subclass is built.
    connect(pshBtnPathBrowser, &QPushButton::clicked, this, &PathBrowserBase::browse);
    // Typed text is announced on Enter or loss of focus, not per keystroke. Setting the text from
    // code does not trigger this, which is why browse() emits the signal itself.
    connect(lnEdtPath, &QLineEdit::editingFinished, this, [this] { emit sigUpdatePath(lnEdtPath->text()); });
}

void PathBrowserBase::browse()
{
    const QString start = lnEdtPath->text().isEmpty() ? QDir::currentPath() : lnEdtPath->text();
    const QString chosen = choose(start);
    // Cancelling keeps the old path and emits nothing.
    if (chosen.isEmpty()) return;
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

InterfaceTypeGroup::InterfaceTypeGroup(QWidget* parent) : QGroupBox(QStringLiteral("接口类型"), parent)
{
    setObjectName(QStringLiteral("grpBxInterfaceType"));
    auto* grid = new QGridLayout(this);
    chkBxRealdeal = with_name(new QCheckBox(QStringLiteral("当日成交"), this), "chkBxRealdeal");
    chkBxHisDeal = with_name(new QCheckBox(QStringLiteral("历史成交"), this), "chkBxHisDeal");
    // Disabled for the user only; code can still tick it with setChecked().
    chkBxHisDeal->setEnabled(false);
    chkBxHold = with_name(new QCheckBox(QStringLiteral("持仓"), this), "chkBxHold");
    grid->addWidget(chkBxRealdeal, 0, 0);
    grid->addWidget(chkBxHisDeal, 0, 1);
    grid->addWidget(chkBxHold, 0, 2);
}

QueryFileGroup::QueryFileGroup(QWidget* parent, const QString& start_day_label, const QString& start_day_tooltip,
                               const QString& limit_tooltip)
    : QGroupBox(QStringLiteral("文件配置"), parent)
{
    setObjectName(QStringLiteral("grpBxBasic"));
    auto* grid = new QGridLayout(this);
    lblOutputPath = with_name(new QLabel(QStringLiteral("保存路径"), this), "lblOutputPath");
    lnEdtOutputPath = with_name(new PathBrowser(this), "lnEdtOutputPath");
    lblStartDay = with_name(new QLabel(start_day_label, this), "lblStartDay");
    if (!start_day_tooltip.isEmpty()) lblStartDay->setToolTip(start_day_tooltip);
    cmbBxStartDay = with_name(new QComboBox(this), "cmbBxStartDay");
    // Each item carries its day as data. Index and day part after 5: day 10 sits at index 6, so
    // the index must not be read as the day.
    for (int day : {0, 1, 2, 3, 4, 5, 10, 15, 20, 30}) cmbBxStartDay->addItem(QString::number(day), day);
    lblStartDay->hide();
    cmbBxStartDay->hide();
    lblPrefix = with_name(new QLabel(QStringLiteral("文件前缀"), this), "lblPrefix");
    lnEdtPrefix = with_name(new QLineEdit(this), "lnEdtPrefix");
    lblSuffix = with_name(new QLabel(QStringLiteral("文件后缀"), this), "lblSuffix");
    lnEdtSuffix = with_name(new QLineEdit(this), "lnEdtSuffix");
    lblLimitPeriod = with_name(new QLabel(QStringLiteral("限速周期(秒)"), this), "lblLimitPeriod");
    spnBxLimitPeriod = with_name(new QSpinBox(this), "spnBxLimitPeriod");
    // A QSpinBox stops at 99 by default; 86400 seconds is one day (24 * 60 * 60).
    spnBxLimitPeriod->setRange(0, 86400);
    spnBxLimitPeriod->setValue(60);
    spnBxLimitPeriod->setToolTip(limit_tooltip);
    grid->addWidget(lblOutputPath, 0, 0);
    grid->addWidget(lnEdtOutputPath, 0, 1);
    grid->addWidget(lblStartDay, 0, 2);
    grid->addWidget(cmbBxStartDay, 0, 3);
    grid->addWidget(lblPrefix, 1, 0);
    grid->addWidget(lnEdtPrefix, 1, 1);
    grid->addWidget(lblSuffix, 1, 2);
    grid->addWidget(lnEdtSuffix, 1, 3);
    grid->addWidget(lblLimitPeriod, 2, 2);
    grid->addWidget(spnBxLimitPeriod, 2, 3);
}

// Hiding keeps the chosen day, so it reappears unchanged when shown again.
void QueryFileGroup::show_start_day(bool shown)
{
    lblStartDay->setVisible(shown);
    cmbBxStartDay->setVisible(shown);
}

}  // namespace tavrin
