// The Mail task dialog, driven through its widgets offscreen; its connection test runs
// against the real Dovecot of the test fixture.
#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <thread>

#include "collectors/mail/gui/mail_dialog.h"
#include "collectors/mail/mail_client_exchange.h"
#include "collectors/mail/mail_client_imap.h"
#include "collectors/mail/mail_client_lotus.h"
#include "collectors/mail/mail_client_pop3.h"
#include "collectors/mail/mail_kind.h"
#include "model/crypt.h"
#include "model/serialize.h"
#include "support/gui_helpers.h"
#include "support/temp_dir.h"

using namespace tavrin;
using namespace std::chrono_literals;
using tavrin::test::answer_next_box;
using tavrin::test::TempDir;

namespace {

// Pairs the dialog's view with its control, as the program needs both. The control takes a raw
// pointer to the view, so the view is declared first: it is then constructed before the control
// and destroyed after it. A null task opens the dialog for a new task.
struct Dialog {
    explicit Dialog(const TaskPtr& task)
        : view(std::make_unique<ViewTaskDetailMail>()),
          control(std::make_unique<ControlTaskDetailMail>(view.get(), task))
    {
        control->init();
    }
    std::unique_ptr<ViewTaskDetailMail> view;
    std::unique_ptr<ControlTaskDetailMail> control;
};

// Wraps a client in a complete mail task, as if it had been loaded from storage, so that a dialog
// can open it for editing.
TaskPtr stored(std::shared_ptr<MailClient> client, int start_day = 1)
{
    auto task = std::make_shared<Task>();
    task->name = "估值邮件";
    task->type = TaskTypeMail;
    auto filter = std::make_shared<FilterMail>();
    filter->name = task->name;
    filter->start_day = start_day;
    filter->client = std::move(client);
    task->filter = filter;
    task->timer_param = std::make_shared<TimerParam>();
    return task;
}

std::shared_ptr<MailClient> pop3(int port, bool ssl, int retry = 0)
{
    auto c = std::make_shared<MailClientPOP3>();
    c->address = "mail.example.com";
    c->port = port;
    c->use_ssl = ssl;
    c->user = "ops";
    c->password = Crypt::encrypt("Mail-pass-1");
    c->retry_num = retry;
    return c;
}

std::shared_ptr<MailClientIMAP> imap(int port, bool ssl)
{
    auto c = std::make_shared<MailClientIMAP>();
    c->address = "mail.example.com";
    c->port = port;
    c->use_ssl = ssl;
    c->user = "ops";
    c->password = Crypt::encrypt("Mail-pass-1");
    return c;
}

// Gives null when the task's filter is not a FilterMail, so a test that is unsure of the type has
// to check the result before using it.
std::shared_ptr<FilterMail> filter_of(const TaskPtr& t) { return std::dynamic_pointer_cast<FilterMail>(t->filter); }

// Keeps the Qt event loop turning in the test's own thread; without processEvents the dialog could
// not receive the outcome of its background work or show its box. Running out of time is not
// reported here, so the caller's next expectations have to catch it.
void wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace

TEST(MailDialog, ProtocolAndSslFillTheStandardPortAndLotusSwapsTheFields)
{
    TempDir dir(true);
    Dialog d(nullptr);
    auto& v = *d.view;
    EXPECT_EQ(v.windowTitle(), "邮箱任务 - 新建任务");
    ASSERT_EQ(v.tabWidget->count(), 4);
    EXPECT_EQ(v.tabWidget->tabText(3), "代理设置");
    EXPECT_EQ(v.proxy_tab->chkBxUseProxy->toolTip(), "目前可使用的代理的协议有:POP3,IMAP");
    EXPECT_EQ(v.lnEdtPort->text(), "");
    v.chkBxUseSSL->setChecked(true);
    // Choosing a protocol fills in the port from the current SSL state, and toggling SSL fills it
    // in again: 993 with SSL for IMAP, 143 without.
    v.cmbBxProtoType->setCurrentIndex(MailProtoTypeIMAP);
    EXPECT_EQ(v.lnEdtPort->text(), "993");
    v.chkBxUseSSL->setChecked(false);
    EXPECT_EQ(v.lnEdtPort->text(), "143");
    v.proxy_tab->chkBxUseProxy->setChecked(true);
    // Exchange has no standard port to fill in, so the 143 left by IMAP stays, even when SSL is
    // toggled below.
    v.cmbBxProtoType->setCurrentIndex(MailProtoTypeExchange);
    EXPECT_EQ(v.lnEdtPort->text(), "143");
    EXPECT_FALSE(v.proxy_tab->chkBxUseProxy->isEnabled());
    EXPECT_TRUE(v.proxy_tab->chkBxUseProxy->isChecked());  // kept while disabled
    v.chkBxUseSSL->setChecked(true);
    EXPECT_EQ(v.lnEdtPort->text(), "143");

    v.cmbBxProtoType->setCurrentIndex(MailProtoTypeLotus);
    // The test never shows the window, so isVisible() would be false for every widget. isHidden()
    // tells the fields that were explicitly hidden from the rest.
    EXPECT_TRUE(v.lnEdtServerAddress->isHidden());
    EXPECT_TRUE(v.pshBtnTestConnect->isHidden());
    EXPECT_TRUE(v.cmbBxRetryNum->isHidden());
    EXPECT_FALSE(v.fBrwNSF->isHidden());
    EXPECT_FALSE(v.lblNSF->isHidden());
    EXPECT_FALSE(v.proxy_tab->chkBxUseProxy->isEnabled());
    v.cmbBxProtoType->setCurrentIndex(MailProtoTypePOP3);
    EXPECT_FALSE(v.lnEdtServerAddress->isHidden());
    EXPECT_TRUE(v.fBrwNSF->isHidden());
    EXPECT_TRUE(v.proxy_tab->chkBxUseProxy->isEnabled());
    // SSL was ticked while Exchange was selected and had no effect on the port then. The return to
    // POP3 takes it into account and gives 995.
    EXPECT_EQ(v.lnEdtPort->text(), "995");
}

TEST(MailDialog, StoredTasksOpenWithTheirPortsRetriesAndStartDay)
{
    TempDir dir(true);
    // Each case pairs a stored task with the texts its widgets must show. With TLS the stored 1993
    // gives way to the standard 993, while 2110 without TLS is kept. A retry count of 1024 stands
    // for no limit, and values the lists do not offer, such as 7, fall back to no retry and to
    // start day 0.
    struct Case {
        const char* name;
        TaskPtr task;
        const char* port;
        const char* retry;
        const char* start_day;
    } cases[] = {
        {"IMAP over TLS on a stored port", stored(imap(1993, true)), "993", "不重试", "1"},
        {"POP3 without TLS on its own port", stored(pop3(2110, false, 5)), "2110", "5", "1"},
        {"a retry count of 1024", stored(pop3(110, false, 1024), 30), "110", "不限次数", "30"},
        {"a start day outside the list", stored(pop3(995, true, 7), 7), "995", "不重试", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog d(c.task);
        EXPECT_EQ(d.view->lnEdtPort->text(), c.port);
        EXPECT_EQ(d.view->cmbBxRetryNum->currentText(), c.retry);
        EXPECT_EQ(d.view->cmbBxStartDay->currentText(), c.start_day);
        EXPECT_EQ(d.view->lnEdtPassword->text(), "Mail-pass-1");
        EXPECT_EQ(d.view->lnEdtPassword->echoMode(), QLineEdit::Password);
    }
    // Opening and packing without any edit is enough to change a start day of 7 to 0, because
    // packing reads the widgets and not the stored value.
    Dialog d(stored(pop3(995, true), 7));
    EXPECT_EQ(filter_of(d.control->pack_task())->start_day, 0);
}

TEST(MailDialog, RequiredFieldsDependOnTheProtocol)
{
    TempDir dir(true);
    Dialog d(nullptr);
    auto& v = *d.view;
    QString text;
    // The answer has to be set up before accept(), since the message box blocks until it is
    // closed. Clearing the text afterwards makes a missing box show up as an empty string instead
    // of the previous message.
    auto ok = [&] {
        answer_next_box(QMessageBox::Ok, &text);
        text.clear();
        v.accept();
        return text;
    };
    // A new task starts with a default name, which has to be cleared to get the first complaint.
    // After that each step fills just the field complained about, so the sequence also fixes the
    // order of the checks.
    v.lnEdtTaskName->clear();
    EXPECT_EQ(ok(), "任务名称不能为空！");
    v.lnEdtTaskName->setText("估值邮件");
    EXPECT_EQ(ok(), "服务器地址不能为空！");
    v.lnEdtServerAddress->setText("mail.example.com");
    EXPECT_EQ(ok(), "用户名不能为空！");
    v.lnEdtUser->setText("ops");
    EXPECT_EQ(ok(), "密码不能为空！");
    // The password is still empty here, yet the complaint is about the NSF file, and the final
    // accept() succeeds without one: Lotus does not require a password.
    v.cmbBxProtoType->setCurrentIndex(MailProtoTypeLotus);
    EXPECT_EQ(ok(), "NSF文件不能为空！");
    v.lnEdtTaskName->clear();
    EXPECT_EQ(ok(), "任务名称不能为空！");
    EXPECT_NE(v.result(), QDialog::Accepted);
    v.lnEdtTaskName->setText("Notes");
    v.fBrwNSF->setText("mail/ops.nsf");
    // Called directly and not through ok(), because a dialog that passes its checks shows no box
    // to answer.
    v.accept();
    EXPECT_EQ(v.result(), QDialog::Accepted);
    auto lotus = std::dynamic_pointer_cast<MailClientLotus>(filter_of(d.control->pack_task())->client);
    ASSERT_TRUE(lotus);
    EXPECT_EQ(lotus->file_name, "mail/ops.nsf");
    EXPECT_EQ(lotus->proto_type, MailProtoTypeLotus);
}

TEST(MailDialog, ANewTaskStoresTheWidgetDefaults)
{
    TempDir dir(true);
    Dialog d(nullptr);
    d.view->lnEdtServerAddress->setText("mail.example.com");
    d.view->lnEdtUser->setText("ops");
    d.view->lnEdtPassword->setText("Mail-pass-1");
    // pack_task() reads the widgets without the dialog being accepted, so fields the test did not
    // set come out with their defaults.
    TaskPtr t = d.control->pack_task();
    EXPECT_EQ(t->type, TaskTypeMail);
    auto f = filter_of(t);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "邮箱任务");
    EXPECT_EQ(f->start_day, 0);
    EXPECT_TRUE(f->by_attachment);
    EXPECT_FALSE(f->by_subject);
    auto c = std::dynamic_pointer_cast<MailClientPOP3>(f->client);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->port, 0);  // the port field was left empty
    EXPECT_FALSE(c->use_ssl);
    EXPECT_EQ(c->retry_num, 0);
    // The widget holds plain text; packing turns it into the protected form, which is also what
    // keeps it out of the XML dump below.
    EXPECT_TRUE(Crypt::is_protected_form(c->password));
    EXPECT_EQ(Crypt::decrypt(c->password), "Mail-pass-1");
    EXPECT_EQ(SerializeXML::dump({t}).find("Mail-pass-1"), std::string::npos);
}

TEST(MailDialog, SwitchingTheProtocolGivesANewClientAndKeepsTheProxy)
{
    TempDir dir(true);
    auto task = stored(pop3(995, true, 5));
    task->use_proxy = true;
    task->proxy = std::make_shared<Proxy>();
    task->proxy->address = "proxy.example.com";
    task->proxy->port = 8080;
    Dialog d(task);
    // The change of protocol needs a client of another class, yet the address, SSL, retry count
    // and password must carry over. The port moves from 995 to 993 because the new protocol fills
    // in its own.
    d.view->cmbBxProtoType->setCurrentIndex(MailProtoTypeIMAP);
    d.view->lnEdtUser->setText("ops2");
    TaskPtr packed = d.control->pack_task();
    auto c = std::dynamic_pointer_cast<MailClientIMAP>(filter_of(packed)->client);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->address, "mail.example.com");
    EXPECT_EQ(c->user, "ops2");
    EXPECT_EQ(c->port, 993);
    EXPECT_TRUE(c->use_ssl);
    EXPECT_EQ(c->retry_num, 5);
    EXPECT_EQ(Crypt::decrypt(c->password), "Mail-pass-1");

    // The proxy box is disabled for Exchange but stays ticked, so the packed task must still carry
    // the proxy settings.
    d.view->cmbBxProtoType->setCurrentIndex(MailProtoTypeExchange);
    packed = d.control->pack_task();
    EXPECT_TRUE(std::dynamic_pointer_cast<MailClientExchange>(filter_of(packed)->client));
    EXPECT_TRUE(packed->use_proxy);
    ASSERT_TRUE(packed->proxy);
    EXPECT_EQ(packed->proxy->address, "proxy.example.com");
}

TEST(MailDialog, TheConnectionTestRunsAwayFromTheWindowWithItsThreeOutcomes)
{
    TempDir dir(true);
    dir.write("config/SYS.INI", std::string("[SYS]\nCA_FILE = ") + TAVRIN_DOVECOT_DIR + "/ca.pem\n");
    Dialog d(nullptr);
    auto& v = *d.view;
    v.cmbBxProtoType->setCurrentIndex(MailProtoTypeIMAP);
    v.lnEdtUser->setText("dialog-user");
    // The cases reach the three outcomes in turn: a successful login, a refused password on the
    // same server, and an address where the connection itself fails.
    struct Case {
        const char* address;
        const char* password;
        const char* box;
    } cases[] = {
        {TAVRIN_MAIL_ADDRESS, "Mail-pass-1", "连接并登录成功!"},
        {TAVRIN_MAIL_ADDRESS, "wrong", "用户[dialog-user]登录邮箱服务器[" TAVRIN_MAIL_ADDRESS "]失败!"},
        {"127.0.0.39", "Mail-pass-1", "连接邮箱服务器[127.0.0.39]失败"},  // nothing listens there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        v.lnEdtServerAddress->setText(c.address);
        v.lnEdtPassword->setText(c.password);
        QString text;
        bool finished = false;
        // Connected afresh for each case and disconnected at its end, because the lambda refers to
        // the loop's local variable, which is gone once the round is over.
        auto link = QObject::connect(&v, &ViewTaskDetailMail::test_finished, &v, [&] { finished = true; });
        // Set up before the click, since the box appears while wait_until() is processing events
        // and has to be answered there.
        answer_next_box(QMessageBox::Ok, &text);
        v.pshBtnTestConnect->click();
        // click() runs the button's handler at once, but no events have been processed since, so
        // the button must still show the running state here.
        EXPECT_FALSE(v.pshBtnTestConnect->isEnabled());
        EXPECT_EQ(v.pshBtnTestConnect->text(), "测试中");
        wait_until([&] { return finished; });
        // Read as soon as test_finished has arrived, so the dialog must have shown its box and had
        // it answered by then.
        EXPECT_EQ(text, c.box);
        EXPECT_TRUE(v.pshBtnTestConnect->isEnabled());
        EXPECT_EQ(v.pshBtnTestConnect->text(), "连接测试");
        QObject::disconnect(link);
    }
    EXPECT_EQ(filter_of(d.control->task)->client, nullptr);  // the edited task was not touched
}
