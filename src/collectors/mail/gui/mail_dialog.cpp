/*
 * Builds the mail task's dialog and moves values between its widgets and a Task. unpack_task()
 * fills the widgets by way of unpack_filter() and unpack_client(), and pack_task() goes the
 * opposite way through the matching pack methods. The protocol box steers the rest: it decides
 * which fields are visible, which are required and which client class is created. test_connect()
 * packs the widgets into a temporary task and tries its client on a separate thread, then returns
 * to the window's thread to show the result.
 */
#include "collectors/mail/gui/mail_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <thread>

#include "collectors/mail/mail_client_exchange.h"
#include "collectors/mail/mail_client_imap.h"
#include "collectors/mail/mail_client_lotus.h"
#include "collectors/mail/mail_client_pop3.h"
#include "collectors/mail/mail_kind.h"
#include "model/crypt.h"
#include "net/open_proxy.h"
#include "util/log.h"
#include "util/text.h"

namespace tavrin {

// The class decides how connect() and login() behave, so a change of protocol needs a new object
// and not just another number. pack_client() writes proto_type into it afterwards.
MailClientPtr mail_proto_type_map(int proto_type)
{
    switch (proto_type) {
    case MailProtoTypePOP3: return std::make_shared<MailClientPOP3>();
    case MailProtoTypeIMAP: return std::make_shared<MailClientIMAP>();
    case MailProtoTypeExchange: return std::make_shared<MailClientExchange>();
    case MailProtoTypeLotus: return std::make_shared<MailClientLotus>();
    default: return std::make_shared<MailClient>();
    }
}

// The values the start day box offers. unpack_filter() looks a task's value up among them, so
// removing one changes how tasks that use it are shown.
const std::vector<int>& ViewTaskDetailMail::start_days()
{
    static const std::vector<int> days = {0, 1, 2, 3, 4, 5, 10, 15, 20, 30};
    return days;
}

// Pairs of shown text and stored number. The number is kept as the item's data, which
// pack_client() reads and unpack_client() searches for, so the texts can change without touching
// saved tasks.
const std::vector<std::pair<QString, int>>& ViewTaskDetailMail::retry_num_fields()
{
    static const std::vector<std::pair<QString, int>> fields = {{QStringLiteral("不重试"), RetryNumNotTry},
                                                                {QStringLiteral("1"), RetryNumOne},
                                                                {QStringLiteral("5"), RetryNumFive},
                                                                {QStringLiteral("10"), RetryNumTen},
                                                                {QStringLiteral("不限次数"), RetryNumNotLimit}};
    return fields;
}

ViewTaskDetailMail::ViewTaskDetailMail(QWidget* parent)
    : ViewTaskDetail(parent, QStringLiteral("邮箱任务"), QStringLiteral(":/images/email_task.png"))
{
    // Must come first: the group box below takes basic_tab as its parent.
    QGridLayout* top = make_basic_tab();
    lnEdtTaskName->setText(QStringLiteral("邮箱任务"));
    grpBxBasic = new QGroupBox(QStringLiteral("邮箱服务器"), basic_tab);
    grpBxBasic->setObjectName(QStringLiteral("grpBxBasic"));
    grpBxBasic->setEnabled(true);
    auto* grid = new QGridLayout(grpBxBasic);
    grid->setObjectName(QStringLiteral("gridLayout"));
    // label and edit create a widget in the group box, name it and place it in the grid. The
    // object name matters beyond styling, since findChild() can look a widget up by it, as
    // accept() does for the task name's label.
    auto label = [&](const char* name, const QString& text, int row, int column) {
        auto* l = new QLabel(text, grpBxBasic);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, column);
        return l;
    };
    auto edit = [&](const char* name, int row, int column) {
        auto* e = new QLineEdit(grpBxBasic);
        e->setObjectName(QString::fromLatin1(name));
        grid->addWidget(e, row, column);
        return e;
    };
    lblServerAddress = label("lblServerAddress", QStringLiteral("服务器地址"), 0, 0);
    lnEdtServerAddress = edit("lnEdtServerAddress", 0, 2);
    lblPort = label("lblPort", QStringLiteral("端口"), 0, 3);
    lnEdtPort = edit("lnEdtPort", 0, 4);
    lnEdtPort->setMaxLength(4);
    lnEdtPort->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), lnEdtPort));

    lblProtoType = label("lblProtoType", QStringLiteral("协议类型"), 1, 0);
    cmbBxProtoType = new QComboBox(grpBxBasic);
    cmbBxProtoType->setObjectName(QStringLiteral("cmbBxProtoType"));
    // The protocol number goes in as item data; proto_type() reads it from there, so the order of
    // the items carries no meaning.
    for (const auto& [value, text] : mail_proto_type_phraseology())
        cmbBxProtoType->addItem(QString::fromStdString(text), value);
    grid->addWidget(cmbBxProtoType, 1, 2);
    lblUseSSL = label("lblUseSSL", QStringLiteral("SSL连接"), 1, 3);
    chkBxUseSSL = new QCheckBox(grpBxBasic);
    chkBxUseSSL->setObjectName(QStringLiteral("chkBxUseSSL"));
    grid->addWidget(chkBxUseSSL, 1, 4);

    lblUser = label("lblUser", QStringLiteral("用户名"), 2, 0);
    lnEdtUser = edit("lnEdtUser", 2, 2);
    lblPassword = label("lblPassword", QStringLiteral("密码"), 2, 3);
    lnEdtPassword = edit("lnEdtPassword", 2, 4);
    lnEdtPassword->setEchoMode(QLineEdit::Password);

    lblRetryNum = label("lblRetryNum", QStringLiteral("超时重试次数"), 3, 0);
    cmbBxRetryNum = new QComboBox(grpBxBasic);
    cmbBxRetryNum->setObjectName(QStringLiteral("cmbBxRetryNum"));
    for (const auto& [text, value] : retry_num_fields()) cmbBxRetryNum->addItem(text, value);
    grid->addWidget(cmbBxRetryNum, 3, 2);
    pshBtnTestConnect = new QPushButton(QStringLiteral("连接测试"), grpBxBasic);
    pshBtnTestConnect->setObjectName(QStringLiteral("pshBtnTestConnect"));
    grid->addWidget(pshBtnTestConnect, 3, 4);

    lblNSF = label("lblNSF", QStringLiteral("NSF文件"), 4, 0);
    fBrwNSF = new FileBrowser(grpBxBasic);
    fBrwNSF->setObjectName(QStringLiteral("fBrwNSF"));
    grid->addWidget(fBrwNSF, 4, 2);
    // Set by hand for a start with a protocol other than Lotus, because change_proto_type() is not
    // connected yet. From then on it shows and hides this pair.
    lblNSF->hide();
    fBrwNSF->hide();
    top->addWidget(grpBxBasic, 1, 0, 1, 2);
    top->setRowStretch(2, 1);

    task_detail_tab = new TabTaskDetail(this);
    add_tab(task_detail_tab, QStringLiteral("任务明细"));

    call_pattern_tab = new TabCallPattern(this);
    // The tab's layout must be a QVBoxLayout. With another kind the cast gives null, and the
    // addWidget() calls below depend on it.
    auto* schedule = qobject_cast<QVBoxLayout*>(call_pattern_tab->layout());
    auto* other = new QGroupBox(QStringLiteral("其它设置"), call_pattern_tab);
    other->setObjectName(QStringLiteral("grpBxOther"));
    auto* other_grid = new QGridLayout(other);
    lblStartDay = new QLabel(QStringLiteral("起始日"), other);
    lblStartDay->setObjectName(QStringLiteral("lblStartDay"));
    cmbBxStartDay = new QComboBox(other);
    cmbBxStartDay->setObjectName(QStringLiteral("cmbBxStartDay"));
    for (int day : start_days()) cmbBxStartDay->addItem(QString::number(day), day);
    lblArchivePath = new QLabel(QStringLiteral("归档路径（按日期）"), other);
    lblArchivePath->setObjectName(QStringLiteral("lblArchivePath"));
    pBrwArchivePath = new PathBrowser(other);
    pBrwArchivePath->setObjectName(QStringLiteral("pBrwArchivePath"));
    chkBxAddDateSuffix = new QCheckBox(QStringLiteral("文件名后添加日期后缀"), other);
    chkBxAddDateSuffix->setObjectName(QStringLiteral("chkBxAddDateSuffix"));
    lblMailPlugIn = new QLabel(QStringLiteral("插件"), other);
    lblMailPlugIn->setObjectName(QStringLiteral("lblMailPlugIn"));
    fBrwMailPlugIn = new FileBrowser(other);
    fBrwMailPlugIn->setObjectName(QStringLiteral("fBrwMailPlugIn"));
    other_grid->addWidget(lblStartDay, 0, 0);
    other_grid->addWidget(cmbBxStartDay, 0, 1);
    other_grid->addWidget(lblArchivePath, 1, 0);
    other_grid->addWidget(pBrwArchivePath, 1, 1);
    other_grid->addWidget(chkBxAddDateSuffix, 2, 1);
    other_grid->addWidget(lblMailPlugIn, 3, 0);
    other_grid->addWidget(fBrwMailPlugIn, 3, 1);
    schedule->addWidget(other);  // below the schedule group and the empty space
    auto* matching = new QGroupBox(QStringLiteral("筛选条件"), call_pattern_tab);
    matching->setObjectName(QStringLiteral("grpBxFilter"));
    auto* row = new QHBoxLayout(matching);
    chkBxBySubject = new QCheckBox(QStringLiteral("按主题"), matching);
    chkBxBySubject->setObjectName(QStringLiteral("chkBxBySubject"));
    chkBxByAttachment = new QCheckBox(QStringLiteral("按附件"), matching);
    chkBxByAttachment->setObjectName(QStringLiteral("chkBxByAttachment"));
    // Only a starting state; unpack_filter() replaces both boxes with the task's values.
    chkBxByAttachment->setChecked(true);
    row->addWidget(chkBxBySubject);
    row->addWidget(chkBxByAttachment);
    schedule->addWidget(matching);
    add_tab(call_pattern_tab, QStringLiteral("调度设置"));

    proxy_tab = new TabProxy(this);
    add_tab(proxy_tab, QStringLiteral("代理设置"));
    // Built from proxy_enable_list, the same list change_proto_type() uses to enable the box, so
    // the tooltip and the behaviour stay in step when a protocol is added.
    QStringList proxy_texts;
    for (int p : proxy_enable_list) proxy_texts << QString::fromStdString(text_of(mail_proto_type_phraseology(), p));
    proxy_tab->chkBxUseProxy->setToolTip(
        QStringLiteral("目前可使用的代理的协议有:%1").arg(proxy_texts.join(QLatin1Char(','))));

    filter_view_header = {{"keyword", "关键字", DelegateKind::None},
                          {"dismiss_word", "非关键字", DelegateKind::None},
                          {"prefix", "前缀", DelegateKind::None},
                          {"unzip_password", "解压密码", DelegateKind::Password},
                          {"output_path", "输出路径", DelegateKind::Path}};
    // A factory and not an object: each call makes a separate ConditionMail, so rows do not share
    // one.
    condition_class = [] { return std::make_shared<ConditionMail>(); };
    required_items.clear();  // which fields are required depends on the protocol: accept() checks them

    // Connected last on purpose. Adding the first item to an empty combo box already changes its
    // current index, and change_proto_type() would then use the NSF widgets and proxy_tab before
    // they were created.
    connect(cmbBxProtoType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ViewTaskDetailMail::change_proto_type);
    connect(chkBxUseSSL, &QCheckBox::stateChanged, this, &ViewTaskDetailMail::change_ssl);
    connect(pshBtnTestConnect, &QPushButton::clicked, this, &ViewTaskDetailMail::test_connect);
}

// Lotus reads a database file, so the server, account, retry and test widgets give way to the NSF
// browser. Hidden widgets keep their contents: switching to Lotus and back brings the typed
// address and user back. The protocol box itself stays visible.
void ViewTaskDetailMail::change_proto_type()
{
    const int proto = proto_type();
    const bool lotus = proto == MailProtoTypeLotus;
    for (QWidget* w : std::initializer_list<QWidget*>{lblServerAddress, lnEdtServerAddress, lblPort, lnEdtPort,
                                                      lblUseSSL, chkBxUseSSL, lblUser, lnEdtUser, lblPassword,
                                                      lnEdtPassword, lblRetryNum, cmbBxRetryNum, pshBtnTestConnect})
        w->setVisible(!lotus);
    lblNSF->setVisible(lotus);
    fBrwNSF->setVisible(lotus);
    // the proxy box keeps its state when it is disabled
    proxy_tab->chkBxUseProxy->setEnabled(std::find(proxy_enable_list.begin(), proxy_enable_list.end(), proto) !=
                                         proxy_enable_list.end());
    // The standard port depends on the protocol as well as on SSL, so it is worked out again here.
    change_ssl();
}

// For POP3 and IMAP, the port field is overwritten with the standard port for the current SSL
// state, replacing one typed by hand. The other protocols leave the field as it is.
void ViewTaskDetailMail::change_ssl()
{
    const int proto = proto_type();
    if (proto == MailProtoTypePOP3 || proto == MailProtoTypeIMAP)
        lnEdtPort->setText(QString::number(standard_port(proto, chkBxUseSSL->isChecked())));
}

// The base class fills the common parts first. A task whose filter is not a FilterMail stops
// there, and one without a mail client leaves the server fields as they are.
void ViewTaskDetailMail::unpack_task(const Task& task)
{
    TLOG_DEBUG(format("unpack mail task: {}", task.name));
    ViewTaskDetail::unpack_task(task);
    auto filter = std::dynamic_pointer_cast<FilterMail>(task.filter);
    if (!filter) return;
    unpack_filter(*filter);
    if (auto client = std::dynamic_pointer_cast<MailClient>(filter->client)) unpack_client(*client);
}

void ViewTaskDetailMail::unpack_filter(const FilterMail& filter)
{
    // A value that is not offered falls back to the first item: a start_day of 7 shows as 0, and
    // pack_filter() would then store 0.
    const int at = cmbBxStartDay->findText(QString::number(filter.start_day));
    cmbBxStartDay->setCurrentIndex(at >= 0 ? at : 0);
    pBrwArchivePath->setText(QString::fromStdString(filter.archive_path));
    chkBxAddDateSuffix->setChecked(filter.add_date_suffix);
    chkBxBySubject->setChecked(filter.by_subject);
    chkBxByAttachment->setChecked(filter.by_attachment);
    fBrwMailPlugIn->setText(QString::fromStdString(filter.mail_plug_in_path));
}

void ViewTaskDetailMail::unpack_client(const MailClient& client)
{
    lnEdtServerAddress->setText(QString::fromStdString(client.address));
    lnEdtPort->setText(QString::number(client.port));
    if (client.proto_type != MailProtoTypePOP3) {
        const int at = cmbBxProtoType->findData(client.proto_type);
        if (at >= 0) cmbBxProtoType->setCurrentIndex(at);
    }
    chkBxUseSSL->setChecked(client.use_ssl);
    lnEdtUser->setText(QString::fromStdString(client.user));
    // The client holds the password encrypted; the field needs the plain text, which pack_client()
    // encrypts again.
    lnEdtPassword->setText(QString::fromStdString(Crypt::decrypt(client.password)));
    const int retry = cmbBxRetryNum->findData(client.retry_num);
    // findData() gives -1 for a number that is not offered; the box then keeps its current choice.
    if (retry >= 0) cmbBxRetryNum->setCurrentIndex(retry);
    // Only the Lotus client has a file name; for the other classes the cast gives null.
    if (const auto* lotus = dynamic_cast<const MailClientLotus*>(&client))
        fBrwNSF->setText(QString::fromStdString(lotus->file_name));
}

void ViewTaskDetailMail::pack_task(Task& task)
{
    TLOG_DEBUG(format("pack mail task: {}", task.name));
    // Done before the base class packs, so that it works on the final filter object. An existing
    // FilterMail is kept, and with it the values the dialog does not show, such as retry_pause.
    if (!std::dynamic_pointer_cast<FilterMail>(task.filter)) task.filter = std::make_shared<FilterMail>();
    ViewTaskDetail::pack_task(task);
    auto filter = std::static_pointer_cast<FilterMail>(task.filter);
    // The filter carries the task's name because FilterMail uses it for its log lines and for the
    // name of the download record's file.
    filter->name = lnEdtTaskName->text().toStdString();
    pack_filter(*filter);
}

void ViewTaskDetailMail::pack_filter(FilterMail& filter)
{
    filter.start_day = cmbBxStartDay->currentData().toInt();
    filter.archive_path = pBrwArchivePath->text().toStdString();
    filter.add_date_suffix = chkBxAddDateSuffix->isChecked();
    filter.by_subject = chkBxBySubject->isChecked();
    filter.by_attachment = chkBxByAttachment->isChecked();
    filter.mail_plug_in_path = fBrwMailPlugIn->text().toStdString();
    auto client = std::dynamic_pointer_cast<MailClient>(filter.client);
    // The client is reused while the protocol stays the same. After a change, say from IMAP to
    // POP3, a new object of the right class takes its place; nothing is copied from the old one,
    // as pack_client() fills it from the widgets.
    if (!client || client->proto_type != proto_type()) {
        client = mail_proto_type_map(proto_type());
        filter.client = client;
    }
    pack_client(*client);
}

// Writes every field whatever the protocol, so a Lotus client also receives the contents of the
// hidden server fields. Crypt::encrypt() can throw for characters it cannot store; accept() tries
// it beforehand, and test_connect() catches it.
void ViewTaskDetailMail::pack_client(MailClient& client)
{
    client.address = lnEdtServerAddress->text().toStdString();
    client.port = lnEdtPort->text().toInt();  // an empty field is stored as 0
    client.proto_type = proto_type();
    client.use_ssl = chkBxUseSSL->isChecked();
    client.user = lnEdtUser->text().toStdString();
    client.password = Crypt::encrypt(lnEdtPassword->text().toStdString());
    client.retry_num = cmbBxRetryNum->currentData().toInt();
    if (auto* lotus = dynamic_cast<MailClientLotus*>(&client)) lotus->file_name = fBrwNSF->text().toStdString();
}

void ViewTaskDetailMail::accept()
{
    if (!lnEdtPassword->text().isEmpty()) {
        try {
            // A trial whose result is thrown away: it finds a password that cannot be stored while
            // the dialog is still open and the user can correct it.
            Crypt::encrypt(lnEdtPassword->text().toStdString());
        } catch (const std::exception&) {
            QMessageBox::warning(this, QStringLiteral("任务配置"), QStringLiteral("密码含有无法保存的字符！"),
                                 QMessageBox::Ok);
            return;
        }
    }
    // the required fields, in order, for the chosen protocol
    std::vector<std::pair<QLabel*, QString>> required;
    // The label is looked up by object name and may be null; the message below then uses a fixed
    // text in its place.
    required.emplace_back(basic_tab->findChild<QLabel*>(QStringLiteral("lblTaskName")), lnEdtTaskName->text());
    if (proto_type() == MailProtoTypeLotus) {
        required.emplace_back(lblNSF, fBrwNSF->text());
    } else {
        required.emplace_back(lblServerAddress, lnEdtServerAddress->text());
        required.emplace_back(lblUser, lnEdtUser->text());
        required.emplace_back(lblPassword, lnEdtPassword->text());
    }
    for (const auto& [label, text] : required) {
        // The first empty field is reported and the dialog stays open, so the user sees one
        // message at a time, in the order of this list. The port is not in it.
        if (!text.isEmpty()) continue;
        QMessageBox::warning(this, QStringLiteral("任务配置"),
                             QStringLiteral("%1不能为空！").arg(label ? label->text() : QStringLiteral("任务名称")),
                             QMessageBox::Ok);
        return;
    }
    ViewTaskDetail::accept();  // the proxy's own checks, then close
}

void ViewTaskDetailMail::test_connect()
{
    // Kept so that the caption can be put back. The button is disabled right after, so a second
    // click cannot store the temporary caption here.
    test_button_text_ = pshBtnTestConnect->text();
    pshBtnTestConnect->setEnabled(false);
    pshBtnTestConnect->setText(QStringLiteral("测试中"));
    // a new, separate task: the edited one is not touched
    auto probe = std::make_shared<Task>();
    // Stays null when packing throws, for example on a password that cannot be encrypted; the
    // thread then skips the connection and reports the general failure.
    MailClientPtr client;
    try {
        pack_task(*probe);
        client = std::dynamic_pointer_cast<MailClient>(std::static_pointer_cast<FilterMail>(probe->filter)->client);
    } catch (const std::exception& e) {
        TLOG_DEBUG(make_exception_str(e));
    }
    const ProxyPtr proxy = probe->use_proxy ? probe->proxy : nullptr;
    // Turns null when the dialog is destroyed, which may happen while the test is running. The
    // thread only passes it on; it is read in the queued function below.
    QPointer<ViewTaskDetailMail> self(this);
    // the attempt may last as long as the server's time-outs: it runs away from the window
    std::thread([client, proxy, self] {
        enum Outcome { Success, WelcomeFailed, LoginFailed, ConnectFailed, Failed } outcome = Failed;
        std::string message;
        if (client) {
            try {
                // The first step that returns false decides the outcome: connect, then login, then
                // welcome.
                outcome = with_proxy(proxy, [&] {
                    if (!client->connect()) return ConnectFailed;
                    if (!client->login()) return LoginFailed;
                    if (!client->welcome()) return WelcomeFailed;
                    return Success;
                });
            } catch (const MailConnectionError& e) {
                // Stands before the general handler so that a connection lost at any step, even
                // during login, is reported as a failed connection.
                TLOG_DEBUG(make_exception_str(e));
                outcome = ConnectFailed;
            } catch (const std::exception& e) {
                TLOG_DEBUG(make_exception_str(e));
                outcome = Failed;
            }
            // Closes after every outcome, in a try block of its own: an exception that left the
            // thread's function would end the whole program.
            try {
                client->close();
            } catch (const std::exception& e) {
                TLOG_DEBUG(make_exception_str(e));
            }
            if (outcome == LoginFailed)
                message = format("用户[{}]登录邮箱服务器[{}]失败!", client->user, client->address);
            if (outcome == ConnectFailed) message = format("连接邮箱服务器[{}]失败", client->address);
        }
        if (outcome == Failed) message = "邮箱测试失败！";
        // WelcomeFailed sets no message, so nothing is logged and no box appears; the button is
        // still restored and test_finished still sent.
        if (!message.empty()) TLOG_ERROR(message);
        // Widgets may only be used on the window's thread. The queued call to qApp makes its event
        // loop run the function there.
        QMetaObject::invokeMethod(
            qApp,
            [self, outcome, message] {
                if (!self) return;
                if (outcome == Success)
                    QMessageBox::information(self, QStringLiteral("邮箱测试"), QStringLiteral("连接并登录成功!"),
                                             QMessageBox::Ok);
                else if (!message.empty())
                    QMessageBox::critical(self, QStringLiteral("邮箱测试"), QString::fromStdString(message),
                                          QMessageBox::Ok);
                self->pshBtnTestConnect->setEnabled(true);
                self->pshBtnTestConnect->setText(self->test_button_text_);
                emit self->test_finished();
            },
            Qt::QueuedConnection);
    }).detach();
}

// Gives a new task its FilterMail from the start, so unpack_task() finds one and shows its
// defaults. A client need not exist yet: pack_filter() creates it for the chosen protocol.
void ControlTaskDetailMail::init_new_task()
{
    task->name = "邮箱任务";
    task->type = TaskTypeMail;
    task->filter = std::make_shared<FilterMail>();
}

// Ties the view and its controller to the same task type that init_new_task() writes into new
// tasks.
void register_dialog_mail() { register_task_dialog<ViewTaskDetailMail, ControlTaskDetailMail>(TaskTypeMail); }

}  // namespace tavrin
