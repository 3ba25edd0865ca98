// The log queues cross loopback TCP on Windows: the folder holds nothing, and each queue gets a
// free port of 127.0.0.1.
#include "platform/runtime_dir.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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

std::string queue_endpoint(const std::string&, const std::string&)
{
    // a port the system gives out now and that nothing holds (the consumer binds it next)
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    unsigned short port = 0;
    SOCKET s = started ? ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    if (s != INVALID_SOCKET) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        int len = sizeof addr;
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        ::closesocket(s);
    }
    return "tcp://127.0.0.1:" + std::to_string(port);
}

}  // namespace tavrin::platform
