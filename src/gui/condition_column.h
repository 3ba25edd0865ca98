#pragma once
// How a task dialog shows one column of its condition table: the row's field, the header
// text, and the cell's editor and display.
#include <QItemDelegate>
#include <QString>

#include <functional>
#include <string>

#include "model/condition.h"

namespace tavrin {

enum class DelegateKind { None, Password, File, Path };

struct ConditionColumn {
    std::string field;
    std::string header;
    DelegateKind delegate = DelegateKind::None;
    // A kind's own editor of the column, used instead of `delegate` when set.
    std::function<QItemDelegate*(QObject* parent)> make_delegate = {};
    // The text a cell shows for its stored value, when it differs from the value.
    std::function<QString(const QString& value)> display = {};
};

using ConditionClass = std::function<ConditionPtr()>;

}  // namespace tavrin
