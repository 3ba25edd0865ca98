#pragma once
// The Mail task dialog: the mailbox (protocol, server, SSL, account and retries, or the Notes
// database for Lotus), the schedule with the mail task's own settings, the condition rows and
// the proxy, and a connection test with the values as they stand.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>

#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_client.h"

#include "gui/shared_widgets.h"
#include "gui/task_dialog.h"
#include "gui/task_dialog_controller.h"

namespace tavrin {

// A new client of the protocol's class (a plain MailClient for an unknown protocol).
MailClientPtr mail_proto_type_map(int proto_type);

class ViewTaskDetailMail : public ViewTaskDetail {
    Q_OBJECT
public:
    explicit ViewTaskDetailMail(QWidget* parent = nullptr);

    QGroupBox* grpBxBasic;
    QLabel* lblServerAddress;
    QLineEdit* lnEdtServerAddress;
    QLabel* lblPort;
    QLineEdit* lnEdtPort;
    QLabel* lblProtoType;
    QComboBox* cmbBxProtoType;
    QLabel* lblUseSSL;
    QCheckBox* chkBxUseSSL;
    QLabel* lblUser;
    QLineEdit* lnEdtUser;
    QLabel* lblPassword;
    QLineEdit* lnEdtPassword;
    QLabel* lblRetryNum;
    QComboBox* cmbBxRetryNum;
    QPushButton* pshBtnTestConnect;
    QLabel* lblNSF;
    FileBrowser* fBrwNSF;

    QLabel* lblStartDay;
    QComboBox* cmbBxStartDay;
    QLabel* lblArchivePath;
    PathBrowser* pBrwArchivePath;
    QCheckBox* chkBxAddDateSuffix;
    QLabel* lblMailPlugIn;
    FileBrowser* fBrwMailPlugIn;
    QCheckBox* chkBxBySubject;
    QCheckBox* chkBxByAttachment;

    // The protocols for which a proxy can be chosen.
    std::vector<int> proxy_enable_list = {MailProtoTypePOP3, MailProtoTypeIMAP};
    static const std::vector<int>& start_days();
    static const std::vector<std::pair<QString, int>>& retry_num_fields();

    void unpack_task(const Task& task) override;
    void pack_task(Task& task) override;
    void unpack_filter(const FilterMail& filter);
    void pack_filter(FilterMail& filter);
    void unpack_client(const MailClient& client);
    void pack_client(MailClient& client);

public slots:
    void accept() override;
    void change_proto_type();
    void change_ssl();
    // Tests the connection away from the window's thread; the button shows "测试中" meanwhile.
    void test_connect();

signals:
    // The outcome's box was answered (or none was shown).
    void test_finished();

private:
    int proto_type() const { return cmbBxProtoType->currentData().toInt(); }
    QString test_button_text_;
};

class ControlTaskDetailMail : public ControlTaskDetail {
public:
    using ControlTaskDetail::ControlTaskDetail;
    void init_new_task() override;
};

// Makes the Mail dialog available to the main window.
void register_dialog_mail();

}  // namespace tavrin
