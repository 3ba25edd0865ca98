#include "model/task_kind.h"

#include <mutex>

#include "util/exception.h"
#include "util/text.h"

namespace tavrin {

namespace {

struct KindTable {
    std::mutex mutex;
    std::vector<TaskKind> kinds;
    std::vector<std::pair<int, std::string>> texts;
};

KindTable& table()
{
    static KindTable t;
    return t;
}

}  // namespace

void register_task_kind(TaskKind kind)
{
    KindTable& t = table();
    std::lock_guard lock(t.mutex);
    if (kind.type == 0 || kind.key.empty())  // 0: a task of no kind
        throw Error(format("任务类型定义不完整：{}({})", kind.key, kind.type));
    for (const auto& k : t.kinds) {
        if (k.type == kind.type && k.key == kind.key) return;  // the same kind again
        // two kinds must not share a stored type value or a key: one would stand for both
        if (k.type == kind.type || k.key == kind.key)
            throw Error(format("任务类型定义重复：{}({})与{}({})", kind.key, kind.type, k.key, k.type));
    }
    if (kind.register_records) kind.register_records(class_map());
    t.texts.emplace_back(kind.type, kind.text);
    t.kinds.push_back(std::move(kind));
}

const std::vector<TaskKind>& task_kinds() { return table().kinds; }

const TaskKind* find_task_kind(int type)
{
    for (const auto& k : table().kinds)
        if (k.type == type) return &k;
    return nullptr;
}

const std::vector<std::pair<int, std::string>>& task_kind_texts() { return table().texts; }

}  // namespace tavrin
