// The error number of a system call that has just failed, for handing back as the
// failure's value: EIO when the call left none, so that no failure is ever reported
// as "Success".
#pragma once

#include <cerrno>

inline int failed_call_error() {
    return errno != 0 ? errno : EIO;
}
