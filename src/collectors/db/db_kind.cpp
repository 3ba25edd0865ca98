/*
 * Announces the DB task kind to the program in a single registration: its texts and icon, its
 * record classes, a maker of default filters and a test for its clients.
 */
#include "collectors/db/db_kind.h"

#include "collectors/db/db_client.h"
#include "collectors/db/filter_db.h"
#include "model/task_kind.h"

namespace tavrin {

void register_kind_db()
{
    register_task_kind({
        .type = TaskTypeDB,
        .key = TAVRIN_KIND_KEY("DB"),
        .text = "DB任务",
        .icon = ":/images/db_task.png",
        .toolbar_label = " 连接DB",
        .basic_menu_group = 1,
        .register_records =
            [](ClassMap& map) {
                add_record_class<FilterDB>(map);
                add_record_class<ConditionDB>(map);
                // The base client is added as well as its three subclasses, each as a class of its
                // own.
                add_record_class<DBClient>(map);
                add_record_class<DBClientOracle>(map);
                add_record_class<DBClientSQLServer>(map);
                add_record_class<DBClientMySQL>(map);
            },
        .default_filter = [] { return std::make_shared<FilterDB>(); },
        .client_sub_kind = [](const Record& client) -> std::optional<ClientSubKind> {
            // The cast accepts the base and its subclasses; a client of another kind gives no
            // sub-kind.
            if (!dynamic_cast<const DBClient*>(&client)) return std::nullopt;
            return ClientSubKind{"db_type", db_type_text};
        },
    });
}

}  // namespace tavrin
