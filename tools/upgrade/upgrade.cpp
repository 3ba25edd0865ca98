// The upgrade tool converts the previous generation's task list into task.xml.
// The conversion itself is not built yet; the tool says so and changes nothing.
#include <cstdio>

int main()
{
    std::fputs("upgrade: 旧任务列表转换尚未实现。\n", stderr);
    return 2;
}
