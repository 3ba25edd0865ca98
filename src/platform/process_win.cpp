#include "platform/process.h"

#include "platform/win_text.h"

#include <fcntl.h>
#include <io.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace tavrin::platform {

namespace {

// What a process ended by terminate_process exits with; wait_process turns it into -1.
constexpr UINT terminated_exit_code = 0xE000DEAD;

// Handles of the processes started here, kept until they are waited for, so that a pid
// always means the process started and never a later one that got its number.
std::mutex children_mutex;
std::map<long, HANDLE> children;

HANDLE child_handle(long pid)
{
    std::lock_guard<std::mutex> lock(children_mutex);
    auto it = children.find(pid);
    return it == children.end() ? nullptr : it->second;
}

void forget_child(long pid)
{
    std::lock_guard<std::mutex> lock(children_mutex);
    auto it = children.find(pid);
    if (it == children.end()) return;
    ::CloseHandle(it->second);
    children.erase(it);
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring quote_argument(const std::wstring& arg)
{
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (auto it = arg.begin();; ++it) {
        size_t backslashes = 0;
        while (it != arg.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == arg.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        out.push_back(*it);
    }
    out.push_back(L'"');
    return out;
}

// An inheritable copy of one of this process's standard handles, or nullptr when it has none.
HANDLE inheritable_copy(DWORD which)
{
    HANDLE h = ::GetStdHandle(which);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

void close_all(std::initializer_list<HANDLE> handles)
{
    for (HANDLE h : handles)
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

}  // namespace

// The job that holds every child of this process: closing it, which the system does when this
// process ends however it ends, ends them all.
static HANDLE children_job()
{
    static HANDLE job = [] {
        HANDLE j = ::CreateJobObjectW(nullptr, nullptr);
        if (j) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            ::SetInformationJobObject(j, JobObjectExtendedLimitInformation, &info, sizeof info);
        }
        return j;
    }();
    return job;
}

ChildProcess start_process(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                           bool capture_output, const std::string& working_dir)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
    if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) throw std::runtime_error(win::last_error_text());
    ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    if (capture_output) {
        if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) {
            close_all({in_read, in_write});
            throw std::runtime_error(win::last_error_text());
        }
        ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    } else {
        out_write = inheritable_copy(STD_OUTPUT_HANDLE);
    }
    HANDLE err_write = inheritable_copy(STD_ERROR_HANDLE);

    // the child inherits these handles and no other, so that no pipe of another child
    // started at the same time stays open in it
    HANDLE list[3];
    DWORD count = 0;
    for (HANDLE h : {in_read, out_write, err_write})
        if (h) list[count++] = h;
    SIZE_T attr_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
    std::string attr_storage(attr_size, '\0');
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
    ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size);
    ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list, count * sizeof(HANDLE), nullptr,
                                nullptr);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = in_read;
    si.StartupInfo.hStdOutput = out_write;
    si.StartupInfo.hStdError = err_write;
    si.lpAttributeList = attrs;

    const std::wstring exe = win::widen(program);
    std::wstring command = quote_argument(exe);
    for (const auto& a : args) command += L" " + quote_argument(win::widen(a));
    const std::wstring directory = win::widen(working_dir);
    PROCESS_INFORMATION pi{};
    const BOOL ok = ::CreateProcessW(
        exe.c_str(), command.data(), nullptr, nullptr, TRUE,
        EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, nullptr,
        directory.empty() ? nullptr : directory.c_str(), &si.StartupInfo, &pi);
    const std::string why = ok ? std::string() : win::last_error_text();
    ::DeleteProcThreadAttributeList(attrs);
    close_all({in_read, out_write, err_write});
    if (!ok) {
        close_all({in_write, out_read});
        throw std::runtime_error(why);
    }
    // in the job before it runs a single instruction, so that no child escapes it
    if (HANDLE job = children_job()) ::AssignProcessToJobObject(job, pi.hProcess);
    ::ResumeThread(pi.hThread);
    ::CloseHandle(pi.hThread);
    {
        std::lock_guard<std::mutex> lock(children_mutex);
        children[static_cast<long>(pi.dwProcessId)] = pi.hProcess;
    }
    size_t done = 0;
    while (done < input.size()) {
        DWORD n = 0;
        const auto chunk = static_cast<DWORD>(std::min<size_t>(input.size() - done, 1 << 20));
        if (!::WriteFile(in_write, input.data() + done, chunk, &n, nullptr)) break;  // the child went away
        done += n;
    }
    ::CloseHandle(in_write);
    int fd = -1;
    if (capture_output) fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(out_read), _O_RDONLY | _O_BINARY);
    return ChildProcess{static_cast<long>(pi.dwProcessId), fd};
}

bool display_available() { return true; }

void end_with_parent()
{
    // the starter's job ends this process with it (start_process)
}

void terminate_process(long pid)
{
    if (pid <= 0) return;
    if (HANDLE h = child_handle(pid)) {
        ::TerminateProcess(h, terminated_exit_code);
        return;
    }
    if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(h, terminated_exit_code);
        ::CloseHandle(h);
    }
}

int wait_process(long pid)
{
    HANDLE h = child_handle(pid);
    if (!h) return -1;  // not started here, or already waited for
    ::WaitForSingleObject(h, INFINITE);
    DWORD code = 0;
    const BOOL got = ::GetExitCodeProcess(h, &code);
    forget_child(pid);
    if (!got || code == terminated_exit_code) return -1;
    return static_cast<int>(code);
}

bool process_running(long pid)
{
    if (HANDLE h = child_handle(pid)) {
        if (::WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return true;
        forget_child(pid);
        return false;
    }
    HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

std::string read_some(int fd)
{
    char buf[8192];
    const int n = ::_read(fd, buf, sizeof buf);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

void close_fd(int fd)
{
    if (fd >= 0) ::_close(fd);
}

std::string read_standard_input()
{
    ::_setmode(::_fileno(stdin), _O_BINARY);
    std::string out;
    for (;;) {
        std::string chunk = read_some(::_fileno(stdin));
        if (chunk.empty()) return out;
        out += chunk;
    }
}

std::string executable_path()
{
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) return win::narrow(buf.substr(0, n));
        buf.resize(buf.size() * 2);
    }
}

void set_process_title(const std::string&)
{
    // Windows lists a process under its executable's name; there is no title to set
}

long current_pid() { return static_cast<long>(::GetCurrentProcessId()); }

long long resident_memory(long pid)
{
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!h) return 0;
    PROCESS_MEMORY_COUNTERS counters{};
    long long bytes = 0;
    if (::K32GetProcessMemoryInfo(h, &counters, sizeof counters))
        bytes = static_cast<long long>(counters.WorkingSetSize);
    ::CloseHandle(h);
    return bytes;
}

namespace {

// Every entry of the system's process snapshot; one entry with the failure when there is none.
template <class F>
void for_each_snapshot_entry(F f)
{
    HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snap, &entry); more; more = ::Process32NextW(snap, &entry)) f(entry);
    ::CloseHandle(snap);
}

}  // namespace

std::vector<ProcessEntry> list_processes()
{
    std::vector<ProcessEntry> out;
    for_each_snapshot_entry([&](const PROCESSENTRY32W& e) {
        ProcessEntry p;
        p.pid = static_cast<long>(e.th32ProcessID);
        p.parent = static_cast<long>(e.th32ParentProcessID);
        p.executable = win::narrow(e.szExeFile);
        out.push_back(std::move(p));
    });
    if (out.empty()) {
        ProcessEntry failed;
        failed.error = "无法列出进程：" + win::last_error_text();
        out.push_back(std::move(failed));
    }
    return out;
}

long parent_pid()
{
    const DWORD self = ::GetCurrentProcessId();
    long parent = 0;
    for_each_snapshot_entry([&](const PROCESSENTRY32W& e) {
        if (e.th32ProcessID == self) parent = static_cast<long>(e.th32ParentProcessID);
    });
    return parent;
}

std::string default_codeset()
{
    // the ANSI code page, by the name the character set converters know
    const UINT cp = ::GetACP();
    if (cp == CP_UTF8) return "UTF-8";
    return "windows-" + std::to_string(cp);
}

void prepare_standard_streams()
{
    // a write to a closed pipe already fails with an error; the C runtime's text mode would
    // turn each line end into CR LF
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace tavrin::platform
