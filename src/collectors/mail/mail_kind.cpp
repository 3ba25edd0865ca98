#include "collectors/mail/mail_kind.h"

#include "model/task_kind.h"

namespace tavrin {

void register_kind_mail()
{
    TaskKind k;
    k.type = TaskTypeMail;
    k.key = "Mail";
    k.text = "Mail任务";
    k.icon = ":/images/email_task.png";
    k.toolbar_label = " 连接Mail";
    k.basic_menu_group = 1;
    // a mail client names its protocol in proto_type
    k.client_sub_kind = [](const Record& client) -> std::optional<ClientSubKind> {
        if (!client.has_member("proto_type")) return std::nullopt;
        return ClientSubKind{"proto_type", {}};
    };
    register_task_kind(std::move(k));
}

}  // namespace tavrin
