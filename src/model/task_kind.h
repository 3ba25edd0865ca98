#pragma once
// The task kinds: each collector describes its kind once, and everything that lists or names
// kinds (the kind texts, the record classes, the toolbar, the dialogs, the task table) reads
// these descriptions.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/filter.h"
#include "model/serialize.h"

namespace tavrin {

// The sub-kind a task's client shows after the kind in the task table: the client's field
// holding it, and the texts of its values (none: the column shows the kind and a hyphen).
struct ClientSubKind {
    std::string field;
    std::function<std::string(int)> texts;
};

// A key of config/SYS.INI a kind reads, and what the kind does when it is missing.
struct KindSetting {
    std::string section;
    std::string key;
    std::string assumed;
};

struct TaskKind {
    int type = 0;  // the stored TaskType value
    std::string key = {};  // [MENU] key and suffix of the toolbar's object names ("PB")
    std::string text = {};  // display text of the kind ("PB任务")
    std::string icon = {};  // resource path of the kind's icon
    std::string toolbar_label = {};  // label under the toolbar button
    std::string tooltip = {};  // tooltip of the toolbar button, when it has one
    // The fallback layout's menu: 0 leaves the kind out, otherwise its group, any positive
    // number (groups come in ascending order, separated in the menu).
    int basic_menu_group = 0;
    // Registers the kind's record classes.
    std::function<void(ClassMap&)> register_records = {};
    // A new task's filter.
    std::function<FilterPtr()> default_filter = {};
    // The client's sub-kind when `client` is this kind's client; nullopt otherwise.
    std::function<std::optional<ClientSubKind>(const Record& client)> client_sub_kind = {};
    // The settings the kind reads from config/SYS.INI, named in the start's warnings when missing.
    std::vector<KindSetting> settings = {};
};

// Adds a kind (its records registered at once); the same kind added again is left as it is.
// A kind without a type value or key, or one that shares its type value or its key with
// another kind, is an error (Error).
void register_task_kind(TaskKind kind);
// The kinds in the order they were added, which is the order the system lists kinds.
const std::vector<TaskKind>& task_kinds();
// The kind of a stored type value, or nullptr.
const TaskKind* find_task_kind(int type);
// (type, display text) of the kinds, in their order.
const std::vector<std::pair<int, std::string>>& task_kind_texts();

// Whether a kind's key names its folder under src/collectors: both in lower case and without
// "_" are the same ("DataMask" and data_mask). The worker program of a kind is named after it.
constexpr bool key_names_folder(std::string_view key, std::string_view folder)
{
    auto next = [](std::string_view s, size_t& i) -> char {
        while (i < s.size() && s[i] == '_') ++i;
        if (i == s.size()) return '\0';
        const char c = s[i++];
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    size_t i = 0, j = 0;
    for (;;) {
        const char a = next(key, i), b = next(folder, j);
        if (a != b) return false;
        if (a == '\0') return true;
    }
}

// The key of the kind whose folder is being built (TAVRIN_KIND_FOLDER, set by the build for
// each kind's library): a key that does not name the folder fails the build.
#define TAVRIN_KIND_KEY(key)                                                              \
    ([] {                                                                                 \
        static_assert(::tavrin::key_names_folder(key, TAVRIN_KIND_FOLDER),                \
                      "a kind's key, in lower case and without _, is its folder's name"); \
        return key;                                                                       \
    }())

// Registers a record class under its class name.
template <class T>
void add_record_class(ClassMap& map)
{
    map[T::kClassName] = [] { return std::make_shared<T>(); };
}

}  // namespace tavrin
