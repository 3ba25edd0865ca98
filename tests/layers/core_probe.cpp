// Links every core library, as a worker or the upgrade tool would, so that the layer check
// can see what the core needs at run time.
#include "collectors/collectors.h"
#include "model/task_file.h"
#include "runtime/worker_supervisor.h"

int main()
{
    tavrin::register_collectors();
    tavrin::WorkerSupervisor workers({"", {}, {}});
    std::vector<tavrin::TaskPtr> tasks;
    return tavrin::load_task_xml(
               tasks, [] { return false; }, "no-such-task-file.xml")
               ? 0
               : 1;
}
