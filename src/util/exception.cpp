/*
 * Gives a failure its short text, its type name and its long report, for callers holding either
 * the exception or an exception_ptr. The pointer forms go through with_exception, which rethrows
 * and hands the caught object to the same code as the reference forms. An Error is recognised at
 * run time and brings its arguments and the frames recorded when it was built; another exception
 * has just what().
 */
#include "util/exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <typeinfo>

#include "platform/stacktrace.h"
#include "util/codec.h"
#include "util/constants.h"
#include "util/fs.h"

namespace tavrin {

// text_ is joined from args_, not from the moved-from parameter, which relies on args_ being
// declared before text_.
Error::Error(std::vector<std::string> args, std::source_location where)
    : args_(std::move(args)), text_(join(args_, ", "))
{
    frames_.push_back(format("{}:{} in {}", where.file_name(), where.line(), where.function_name()));
    for (auto& f : platform::capture_stack(2)) frames_.push_back(std::move(f));
}

std::string type_name_of(const std::exception& e)
{
    const char* mangled = typeid(e).name();
    int status = 0;
    // __cxa_demangle returns malloc memory, hence free as the deleter. St13runtime_error becomes
    // std::runtime_error; when demangling fails the raw name is returned.
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

std::string make_exception_str(const std::exception& e)
{
    if (auto* err = dynamic_cast<const Error*>(&e)) return "Exception: " + join(err->args(), ", ");
    return std::string("Exception: ") + e.what();
}

template <class F>
static auto with_exception(std::exception_ptr p, F f) -> decltype(f(std::declval<const std::exception&>()))
{
    // f runs inside the handler, while e is alive, so its result must not refer to e. A null
    // pointer skips the rethrow and reaches the last return.
    try {
        if (p) std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return f(e);
    } catch (...) {
        return f(Error("unknown failure"));
    }
    return f(Error("no failure"));
}

std::string make_exception_str(std::exception_ptr p)
{
    return with_exception(p, [](const std::exception& e) { return make_exception_str(e); });
}

void log_std_err(const std::exception& e)
{
    std::string args;
    std::vector<std::string> frames;
    if (auto* err = dynamic_cast<const Error*>(&e)) {
        args = join(err->args(), ", ");
        frames = err->frames();
    } else {
        args = e.what();
        frames = platform::capture_stack(1);  // where the failure was caught
    }
    std::string trace = "[";
    // Frames a and b give ['a', 'b'].
    for (size_t i = 0; i < frames.size(); ++i) trace += (i ? ", " : "") + ("'" + frames[i] + "'");
    trace += "]";
    std::string line = format("Exception: {}, exc_type: {}, exc_value: {}, exc_traceback: {}", args, type_name_of(e),
                              std::string(e.what()), trace);
    std::ofstream out(app_path(std_err_file), std::ios::binary | std::ios::trunc);
    out << encode_text(line, system_charset(), false) << '\n';
}

void log_std_err(std::exception_ptr p)
{
    with_exception(p, [](const std::exception& e) { log_std_err(e); });
}

}  // namespace tavrin
