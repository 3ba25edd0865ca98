// The program's own record classes, registered under their class names.
#include "model/filter.h"
#include "model/proxy.h"
#include "model/serialize.h"
#include "model/task.h"
#include "model/task_timer.h"

namespace tavrin {

template <class T>
static void add(ClassMap& map)
{
    map[T::kClassName] = [] { return std::make_shared<T>(); };
}

void register_builtin_records(ClassMap& map)
{
    add<Task>(map);
    add<Filter>(map);
    add<TimerParam>(map);
    add<Proxy>(map);
}

}  // namespace tavrin
