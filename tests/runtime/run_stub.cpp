// Stands in for a worker in the middle of a run: opens a run of the task (uuid: first argument)
// in the run history (second argument) through the worker's recorder, prints "running" and
// waits to be terminated.
#include <chrono>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

#include "runtime/run_recorder.h"

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    std::string state((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    tavrin::RunRecorder recorder(argv[2], argv[1], "被终止的任务", "PB");
    recorder.install();
    recorder.run_started();
    std::cout << "running" << std::endl;
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
