#include "collectors/mail/mail_kind.h"

#include "collectors/mail/condition_mail.h"
#include "collectors/mail/filter_mail.h"
#include "collectors/mail/mail_client_exchange.h"
#include "collectors/mail/mail_client_imap.h"
#include "collectors/mail/mail_client_lotus.h"
#include "collectors/mail/mail_client_pop3.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_mail()
{
    register_task_kind({
        .type = TaskTypeMail,
        .key = TAVRIN_KIND_KEY("Mail"),
        .text = "Mail任务",
        .icon = ":/images/email_task.png",
        .toolbar_label = " 连接Mail",
        .basic_menu_group = 1,
        .register_records =
            [](ClassMap& map) {
                add_record_class<FilterMail>(map);
                add_record_class<ConditionMail>(map);
                add_record_class<MailClient>(map);
                add_record_class<MailClientPOP3>(map);
                add_record_class<MailClientIMAP>(map);
                add_record_class<MailClientExchange>(map);
                add_record_class<MailClientLotus>(map);
            },
        .default_filter = [] { return std::make_shared<FilterMail>(); },
        // a mail client names its protocol in proto_type
        .client_sub_kind = [](const Record& client) -> std::optional<ClientSubKind> {
            if (!client.has_member("proto_type")) return std::nullopt;
            return ClientSubKind{"proto_type", {}};
        },
    });
}

}  // namespace tavrin
