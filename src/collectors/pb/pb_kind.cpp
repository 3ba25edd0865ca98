/*
 * Describes the PB task kind in one registration call: its constants and labels are given as
 * values, while record classes, the default filter and a client's sub-kind come from captureless
 * lambdas that run only when called.
 */
#include "collectors/pb/pb_kind.h"

#include "collectors/pb/filter_pb.h"
#include "collectors/pb/pb_transfer.h"
#include "collectors/pb/pb_transfer_hs.h"
#include "collectors/pb/pb_transfer_ims.h"
#include "collectors/pb/pb_transfer_jz.h"
#include "collectors/pb/pb_transfer_ptrade.h"
#include "collectors/pb/pb_transfer_xt.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_pb()
{
    // Designated initializers must follow the order in which the struct declares its members, so a
    // new entry goes at its declared place.
    register_task_kind({
        .type = TaskTypePB,
        .key = "PB",
        .text = "PB任务",
        .icon = ":/images/pb_task.png",
        .toolbar_label = " 连接PB",
        .tooltip = "连接PB",
        .basic_menu_group = 1,
        .register_records =
            [](ClassMap& map) {
                add_record_class<FilterPB>(map);
                add_record_class<ConditionPB>(map);
                add_record_class<PBTransfer>(map);
                add_record_class<PBTransferHS>(map);
                add_record_class<PBTransferXT>(map);
                add_record_class<PBTransferJZ>(map);
                add_record_class<PBTransferPTrade>(map);
                add_record_class<PBTransferIMS>(map);
            },
        .default_filter = [] { return std::make_shared<FilterPB>(); },
        .client_sub_kind = [](const Record& client) -> std::optional<ClientSubKind> {
            // The pointer form of the cast yields null for another kind of client instead of
            // throwing; classes derived from PBTransfer pass too.
            if (!dynamic_cast<const PBTransfer*>(&client)) return std::nullopt;
            return ClientSubKind{"broker_type", broker_type_text};
        },
        .settings = {{"PB", "BACKUP_PATH", "PB任务不备份输入文件"}},
    });
}

}  // namespace tavrin
