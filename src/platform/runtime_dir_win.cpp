// The log queues are local sockets in a folder private to the user, as on the other platforms.
#include "platform/runtime_dir.h"

#include "platform/win_text.h"

#include <sddl.h>

#include <filesystem>
#include <random>

namespace tavrin::platform {

namespace {

// A security descriptor that gives the current user, and nobody else, the folder.
std::wstring owner_only_descriptor(std::string& error)
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        error = win::last_error_text();
        return {};
    }
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    std::wstring sddl;
    if (::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* sid = nullptr;
        if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
            sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
            ::LocalFree(sid);
        }
    }
    if (sddl.empty()) error = win::last_error_text();
    ::CloseHandle(token);
    return sddl;
}

}  // namespace

std::string make_private_runtime_dir(std::string& error)
{
    const std::wstring sddl = owner_only_descriptor(error);
    if (sddl.empty()) return {};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        error = win::last_error_text();
        return {};
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, descriptor, FALSE};
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string made;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
        const std::filesystem::path dir = base / (L"tavrin-" + std::to_wstring(random()));
        if (::CreateDirectoryW(dir.c_str(), &sa)) made = win::narrow(dir.wstring());
        else if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            error = win::last_error_text();
            break;
        }
    }
    ::LocalFree(descriptor);
    return made;
}

void remove_runtime_dir(const std::string& dir)
{
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(std::filesystem::path(win::widen(dir)), ec);
}

std::string queue_endpoint(const std::string& dir, const std::string& name)
{
    // a local socket in the folder that only this user can enter (ZeroMQ's ipc:// over
    // AF_UNIX, which current Windows versions have): no other local user can reach the queue,
    // as any could a loopback TCP port
    return "ipc://" + dir + "\\" + name;
}

}  // namespace tavrin::platform
