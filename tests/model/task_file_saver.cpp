// Saves a large task list into the working folder over and over, until it is killed: the
// kill-during-save test ends it at many points of a save.
#include <cstdlib>
#include <iostream>
#include <string>

#include "model/task_file.h"

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    std::vector<tavrin::TaskPtr> tasks;
    for (int i = 0; i < count; ++i) {
        auto t = std::make_shared<tavrin::Task>();
        t->name = "任务" + std::to_string(i);
        t->filter = std::make_shared<tavrin::Filter>();
        t->filter->name = t->name + std::string(1500, 'x');  // about 1.7 KB a task
        t->timer_param = std::make_shared<tavrin::TimerParam>();
        tasks.push_back(t);
    }
    std::cout << "ready" << std::endl;
    for (;;)
        if (!tavrin::save_task_xml(tasks)) return 1;
}
