// Stands in for a task worker: reads its task state from standard input, copies it to the
// file named by its first argument, prints "started" and then, by its second argument,
// exits with that status or ("wait") waits to be terminated.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char** argv)
{
    std::string state((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (argc > 1) std::ofstream(argv[1], std::ios::binary) << state;
    std::cout << "started" << std::endl;
    const std::string then = argc > 2 ? argv[2] : "wait";
    if (then != "wait") return std::atoi(then.c_str());
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
