#pragma once
// One running instance per key (an installation folder) and user: a lock that the system
// releases when the holding process ends, however it ends (also when it is killed).
#include <string>

namespace tavrin::platform {

enum class InstanceLock { Acquired, HeldByAnother, Failed };

// Takes the lock of `key` for the rest of the process's life. Failed, with the reason in
// `error`, when the lock cannot be made at all.
InstanceLock acquire_instance_lock(const std::string& key, std::string& error);

// A stable 64-bit hash of the key, as the lock's name uses it (hexadecimal).
std::string instance_lock_name(const std::string& key);

}  // namespace tavrin::platform
