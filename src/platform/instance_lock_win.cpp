// A named mutex in the session's namespace: the system closes it with the last process that
// holds it open.
#include "platform/instance_lock.h"

#include "platform/win_text.h"

namespace tavrin::platform {

InstanceLock acquire_instance_lock(const std::string& key, std::string& error)
{
    const std::wstring name = L"Local\\Tavrin-" + win::widen(instance_lock_name(key));
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
        error = win::last_error_text();
        return InstanceLock::Failed;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return InstanceLock::HeldByAnother;
    }
    return InstanceLock::Acquired;  // the handle stays open: the lock lasts as long as the process
}

}  // namespace tavrin::platform
