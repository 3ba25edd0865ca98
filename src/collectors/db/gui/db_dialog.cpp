/*
 * Builds the form for a database collection task and moves its values between the widgets and the
 * task's FilterDB and DBClient. Loading goes from unpack_task to unpack_client, saving from
 * pack_task to pack_client, and the connection test reuses pack_client to build a throwaway client
 * from what is typed. The test runs on its own thread and posts its result back to the GUI thread.
 * Passwords are held encrypted in the client and in plain text in the line edit, so both
 * directions pass through Crypt.
 */
#include "collectors/db/gui/db_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include <thread>

#include "collectors/db/db_kind.h"
#include "collectors/db/filter_db.h"
#include "collectors/db/gui/db_template_delegate.h"
#include "model/crypt.h"

#include "util/log.h"
#include "util/text.h"

namespace tavrin {

ViewTaskDetailDB::ViewTaskDetailDB(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("DB任务"), QStringLiteral(":/images/db_task.png"))
{
    QGridLayout* top = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("DB任务"));
    grpBxBasic = new QGroupBox(QStringLiteral("数据库服务器"), basic_tab);
    grpBxBasic->setObjectName(QStringLiteral("grpBxBasic"));
    auto* grid = new QGridLayout(grpBxBasic);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // Captions go in grid column 0 and their inputs in column 2, so a row number is what pairs the
    // two.
    auto label = [&](const char* name, const QString& text, int row) {
        auto* l = new QLabel(text, grpBxBasic);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, 0);
    };
    auto edit = [&](const char* name, int row) {
        auto* e = new QLineEdit(grpBxBasic);
        e->setObjectName(QString::fromLatin1(name));
        grid->addWidget(e, row, 2);
        return e;
    };
    label("lblServerAddress", QStringLiteral("数据库地址"), 0);
    lnEdtServerAddress = edit("lnEdtServerAddress", 0);
    label("lblProtoType", QStringLiteral("数据库类型"), 1);
    cmbBxProtoType = new QComboBox(grpBxBasic);
    cmbBxProtoType->setObjectName(QStringLiteral("cmbBxProtoType"));
    // The numeric type travels as item data beside the shown text; unpack_client and pack_client
    // look it up by that value, so the captions can change freely.
    for (const auto& [value, text] : db_type_phraseology())
        cmbBxProtoType->addItem(QString::fromStdString(text), value);
    grid->addWidget(cmbBxProtoType, 1, 2);
    label("lblUser", QStringLiteral("用户名"), 2);
    lnEdtUser = edit("lnEdtUser", 2);
    label("lblPassword", QStringLiteral("密码"), 3);
    lnEdtPassword = edit("lnEdtPassword", 3);
    lnEdtPassword->setEchoMode(QLineEdit::Password);
    pshBtnTestConnect = new QPushButton(QStringLiteral("连接测试"), grpBxBasic);
    pshBtnTestConnect->setObjectName(QStringLiteral("pshBtnTestConnect"));
    grid->addWidget(pshBtnTestConnect, 3, 4);
    top->addWidget(grpBxBasic, 1, 0, 1, 2);
    connect(pshBtnTestConnect, &QPushButton::clicked, this, &ViewTaskDetailDB::test_connect);

    task_detail_tab = new TabTaskDetail(this);
    add_tab(task_detail_tab, QStringLiteral("任务明细"));
    call_pattern_tab = new TabCallPattern(this);
    add_tab(call_pattern_tab, QStringLiteral("调度设置"));
    auto* advanced = new QWidget(this);
    auto* lyt = new QVBoxLayout(advanced);
    chkBxSplitByDate = new QCheckBox(QStringLiteral("结果按日期分文件"), advanced);
    chkBxSplitByDate->setObjectName(QStringLiteral("chkBxSplitByDate"));
    lyt->addWidget(chkBxSplitByDate);
    lyt->addStretch();
    add_tab(advanced, QStringLiteral("高级选项"));

    // One entry for each column of the condition table. The script column supplies its own
    // delegate factory, which offers the template files as a list.
    filter_view_header = {{"sql_file", "脚本文件", DelegateKind::None,
                           [](QObject* p) -> QItemDelegate* { return new ConditionDelegateDBTemplate(p); }},
                          {"output_file", "输出文件名", DelegateKind::None},
                          {"output_path", "输出文件路径", DelegateKind::Path},
                          {"param1", "参数1", DelegateKind::None},
                          {"param2", "参数2", DelegateKind::None},
                          {"param3", "参数3", DelegateKind::None},
                          {"param4", "参数4", DelegateKind::None}};
    condition_class = [] { return std::make_shared<ConditionDB>(); };
    // Each name matches a line edit of this dialog without its lnEdt prefix, so renaming one of
    // those edits calls for a look here.
    required_items = {QStringLiteral("TaskName"), QStringLiteral("ServerAddress"), QStringLiteral("User"),
                      QStringLiteral("Password")};
}

void ViewTaskDetailDB::unpack_task(const Task& task)
{
    TLOG_DEBUG(format("unpack db task: {}", task.name));
    ViewTaskDetail::unpack_task(task);
    // A task whose filter is missing or of another type gets the base class's part alone; the
    // database widgets keep what they show.
    auto filter = std::dynamic_pointer_cast<FilterDB>(task.filter);
    if (!filter) return;
    chkBxSplitByDate->setChecked(filter->split_by_date);
    if (auto client = std::dynamic_pointer_cast<DBClient>(filter->client)) unpack_client(*client);
}

void ViewTaskDetailDB::unpack_client(const DBClient& client)
{
    lnEdtServerAddress->setText(QString::fromStdString(client.address));
    // findData gives -1 for a type that is not in the list. The selection then stays as it was,
    // and a later pack_client takes that selection as the type.
    int at = cmbBxProtoType->findData(client.db_type);
    if (at >= 0) cmbBxProtoType->setCurrentIndex(at);
    lnEdtUser->setText(QString::fromStdString(client.user));
    lnEdtPassword->setText(QString::fromStdString(Crypt::decrypt(client.password)));
}

DBClientPtr ViewTaskDetailDB::pack_client(DBClientPtr client)
{
    const int type = cmbBxProtoType->currentData().toInt();
    // A client of the chosen type is updated in place, so whatever it holds beyond these four
    // fields survives. A null client or a changed type starts from a new object instead.
    if (!client || client->db_type != type) client = db_type_map(type);
    client->db_type = type;
    client->address = lnEdtServerAddress->text().toStdString();
    client->user = lnEdtUser->text().toStdString();
    client->password = Crypt::encrypt(lnEdtPassword->text().toStdString());
    return client;
}

void ViewTaskDetailDB::pack_task(Task& task)
{
    TLOG_DEBUG(format("pack db task: {}", task.name));
    // The filter has to be a FilterDB before the base class packs, and the static cast after that
    // call relies on the type being unchanged. An existing FilterDB is reused, which keeps its
    // other contents.
    if (!std::dynamic_pointer_cast<FilterDB>(task.filter)) task.filter = std::make_shared<FilterDB>();
    ViewTaskDetail::pack_task(task);
    auto filter = std::static_pointer_cast<FilterDB>(task.filter);
    filter->name = lnEdtTaskName->text().toStdString();
    filter->split_by_date = chkBxSplitByDate->isChecked();
    filter->client = pack_client(std::dynamic_pointer_cast<DBClient>(filter->client));
}

void ViewTaskDetailDB::accept()
{
    // Encrypts once as a trial and discards the result, because pack_client encrypts the same text
    // and would throw there. On failure the dialog stays open with the input intact; an empty
    // password skips the trial.
    if (!lnEdtPassword->text().isEmpty()) {
        try {
            Crypt::encrypt(lnEdtPassword->text().toStdString());
        } catch (const std::exception&) {
            QMessageBox::warning(this, QStringLiteral("任务配置"), QStringLiteral("密码含有无法保存的字符！"),
                                 QMessageBox::Ok);
            return;
        }
    }
    ViewTaskDetail::accept();
}

void ViewTaskDetailDB::test_connect()
{
    // The caption is saved before it is replaced, and the button is disabled so that a second
    // click cannot save the temporary caption as the original.
    test_button_text_ = pshBtnTestConnect->text();
    pshBtnTestConnect->setEnabled(false);
    pshBtnTestConnect->setText(QStringLiteral("测试中"));
    DBClientPtr client;
    try {
        client = pack_client(nullptr);  // a fresh client: the task's own is not touched
    } catch (const std::exception& e) {
        // The client stays null here, which the thread below reports as a failed connection.
        TLOG_ERROR(e.what());
    }
    QPointer<ViewTaskDetailDB> self(this);
    // the attempt may take as long as the server's time-out: it runs away from the window
    std::thread([client, self] {
        // The lambda holds its own shared pointer, so the client outlives the dialog if that is
        // closed during the attempt.
        const bool ok = client && client->test_connect();
        // Widgets may be touched on the GUI thread alone, so the result is queued to the
        // application object, which does not depend on the dialog still existing.
        QMetaObject::invokeMethod(
            qApp,
            [self, ok] {
                // The QPointer is null once the dialog has been destroyed; the result is then
                // dropped without a message.
                if (!self) return;
                if (ok)
                    QMessageBox::information(self, QStringLiteral("Success"), QStringLiteral("连接成功"),
                                             QMessageBox::Ok);
                else QMessageBox::warning(self, QStringLiteral("Failure"), QStringLiteral("连接失败"), QMessageBox::Ok);
                self->pshBtnTestConnect->setEnabled(true);
                self->pshBtnTestConnect->setText(self->test_button_text_);
                // Emitted after the message box has been closed and the button restored, so a
                // listener sees the dialog ready for another test.
                emit self->test_finished(ok);
            },
            Qt::QueuedConnection);
    }).detach();
}

// Gives a new task an empty FilterDB, so that unpack_task finds the filter type it casts to; the
// client is filled in by the first pack_task.
void ControlTaskDetailDB::init_new_task()
{
    task->name = "DB任务";
    task->type = TaskTypeDB;
    task->filter = std::make_shared<FilterDB>();
}

// Ties the view and its controller to the same type value that init_new_task stores in the task.
void register_dialog_db() { register_task_dialog<ViewTaskDetailDB, ControlTaskDetailDB>(TaskTypeDB); }

}  // namespace tavrin
