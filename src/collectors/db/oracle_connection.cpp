// The few calls of the Oracle Call Interface the export needs, declared here and resolved
// from the client library at run time, so that the program runs where no client is installed.
#include "collectors/db/oracle_connection.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/dynlib.h"
#include "util/text.h"

namespace tavrin {

namespace {

using sword = int;
using ub4 = std::uint32_t;
using sb4 = std::int32_t;
using ub2 = std::uint16_t;
using sb2 = std::int16_t;
using sb8 = std::int64_t;
using text_t = unsigned char;

// These values are passed straight to the client library, so they must agree with its own header;
// the compiler has nothing to check them against.
constexpr ub4 htype_env = 1, htype_error = 2, htype_svcctx = 3, htype_stmt = 4, dtype_param = 53;
constexpr ub4 attr_data_size = 1, attr_data_type = 2, attr_name = 4, attr_param_count = 18, attr_stmt_type = 24;
constexpr ub4 mode_default = 0, mode_threaded = 1, ntv_syntax = 1, fetch_next = 2;
constexpr sword oci_success = 0, oci_success_with_info = 1, oci_no_data = 100;
constexpr ub2 sqlt_chr = 1, sqlt_num = 2, sqlt_str = 5, sqlt_afc = 96, sqlt_clob = 112, al32utf8 = 873;
constexpr ub2 stmt_select = 1;
// Room for a column's text: its declared size in UTF-8 (up to four bytes a character), text
// of large objects up to 16 MB, and numbers and dates in their text forms.
sb4 column_buffer(ub2 type, ub2 size)
{
    // A declared size of 100 gives 401 bytes: 400 for the text and one for the terminating zero.
    // Even the largest ub2 size, 65535, gives 262141, well within sb4.
    if (type == sqlt_chr || type == sqlt_afc) return static_cast<sb4>(size) * 4 + 1;
    if (type == sqlt_clob) return 16 << 20;
    return 256;
}

// Function pointers filled by name at run time. Each signature must match the library's, since the
// cast in resolve hides a mismatch until the call goes wrong.
struct Oci {
    sword (*EnvNlsCreate)(void**, ub4, void*, void*, void*, void*, size_t, void**, ub2, ub2);
    sword (*HandleAlloc)(const void*, void**, ub4, size_t, void**);
    sword (*HandleFree)(void*, ub4);
    sword (*Logon2)(void*, void*, void**, const text_t*, ub4, const text_t*, ub4, const text_t*, ub4, ub4);
    sword (*Logoff)(void*, void*);
    sword (*StmtPrepare2)(void*, void**, void*, const text_t*, ub4, const text_t*, ub4, ub4, ub4);
    sword (*StmtRelease)(void*, void*, const text_t*, ub4, ub4);
    sword (*StmtExecute)(void*, void*, void*, ub4, ub4, const void*, void*, ub4);
    sword (*ParamGet)(const void*, ub4, void*, void**, ub4);
    sword (*AttrGet)(const void*, ub4, void*, ub4*, ub4, void*);
    sword (*DefineByPos2)(void*, void**, void*, ub4, void*, sb8, ub2, void*, ub4*, ub2*, ub4);
    sword (*StmtFetch2)(void*, void*, ub4, ub2, sb4, ub4);
    sword (*ErrorGet)(void*, ub4, text_t*, sb4*, text_t*, ub4, ub4);
    sword (*DescriptorFree)(void*, ub4);
};

template <class F>
void resolve(void* lib, F& fn, const char* name, std::string& missing)
{
    // When several symbols are absent, the last one looked up is the name reported.
    fn = reinterpret_cast<F>(platform::find_symbol(lib, name));
    if (!fn) missing = name;
}

// The client library, loaded once; nullptr with the reason when it cannot be had.
const Oci* oci(std::string& error)
{
    // Success and failure are both remembered for the life of the process, so a client installed
    // later is found after a restart.
    static std::once_flag once;
    static Oci api{};
    static bool ok = false;
    static std::string load_error;
    std::call_once(once, [] {
        // Set before the library is loaded, because the client takes its language and character
        // set from the environment when it initialises.
        platform::set_environment("NLS_LANG", "SIMPLIFIED CHINESE_CHINA.UTF8");
        std::string err;
        void* lib = platform::open_system_library(platform::oracle_client_library_name(), err);
        if (!lib) {
            load_error = format("未安装Oracle客户端（{}）：{}", platform::oracle_client_library_name(), err);
            return;
        }
        std::string missing;
        resolve(lib, api.EnvNlsCreate, "OCIEnvNlsCreate", missing);
        resolve(lib, api.HandleAlloc, "OCIHandleAlloc", missing);
        resolve(lib, api.HandleFree, "OCIHandleFree", missing);
        resolve(lib, api.Logon2, "OCILogon2", missing);
        resolve(lib, api.Logoff, "OCILogoff", missing);
        resolve(lib, api.StmtPrepare2, "OCIStmtPrepare2", missing);
        resolve(lib, api.StmtRelease, "OCIStmtRelease", missing);
        resolve(lib, api.StmtExecute, "OCIStmtExecute", missing);
        resolve(lib, api.ParamGet, "OCIParamGet", missing);
        resolve(lib, api.AttrGet, "OCIAttrGet", missing);
        resolve(lib, api.DefineByPos2, "OCIDefineByPos2", missing);
        resolve(lib, api.StmtFetch2, "OCIStmtFetch2", missing);
        resolve(lib, api.ErrorGet, "OCIErrorGet", missing);
        resolve(lib, api.DescriptorFree, "OCIDescriptorFree", missing);
        // A client lacking even one function is refused as a whole, so callers of a non-null
        // result need not test single pointers.
        if (!missing.empty()) {
            load_error = format("Oracle客户端缺少{}", missing);
            return;
        }
        ok = true;
    });
    error = load_error;
    return ok ? &api : nullptr;
}

// Owns the environment, error and session handles. The connection and its cursors share it, so the
// session ends when the last of them is gone, and a cursor may outlive its connection object.
class Handles {
public:
    explicit Handles(const Oci* api) : api_(api) {}
    ~Handles()
    {
        // The session goes first because Logoff still needs the error handle, and the environment
        // goes last because the others were created from it. The null tests cover an open that
        // stopped half way.
        if (svc_) api_->Logoff(svc_, err_);
        if (err_) api_->HandleFree(err_, htype_error);
        if (env_) api_->HandleFree(env_, htype_env);
    }
    // Builds the exception from the error handle's latest message, without trailing newlines and
    // spaces. If there is no text, the return code stands in, as in "OCI error -2"; with no error
    // handle the code stays 0.
    OracleError failure(sword rc)
    {
        sb4 code = 0;
        text_t buf[1024] = {0};
        if (err_) api_->ErrorGet(err_, 1, nullptr, &code, buf, sizeof buf, htype_error);
        std::string message(reinterpret_cast<char*>(buf));
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        if (message.empty()) message = format("OCI error {}", rc);
        return OracleError(DBError{code, message});
    }
    void check(sword rc)
    {
        // Success with information counts as success, so warnings do not stop an export.
        if (rc != oci_success && rc != oci_success_with_info) throw failure(rc);
    }

    const Oci* api_;
    void* env_ = nullptr;
    void* err_ = nullptr;
    void* svc_ = nullptr;
};

// Fetches one row at a time into buffers that are bound once, by describe; next then copies the
// values out, so a returned row stays valid after the following fetch.
class OracleCursor : public DBCursor {
public:
    // Takes over the statement: it is released when the cursor ends, or here on a failure.
    OracleCursor(std::shared_ptr<Handles> h, void* stmt) : h_(std::move(h)), stmt_(stmt)
    {
        // The destructor does not run when a constructor throws, so the statement has to be
        // released here.
        try {
            describe();
        } catch (...) {
            h_->api_->StmtRelease(stmt_, h_->err_, nullptr, 0, mode_default);
            throw;
        }
    }

    void describe()
    {
        const Oci* api = h_->api_;
        ub4 count = 0;
        h_->check(api->AttrGet(stmt_, htype_stmt, &count, nullptr, attr_param_count, h_->err_));
        // The vectors get their full size before the loop because DefineByPos2 keeps the addresses
        // of their elements. Growing them later would leave the library writing to freed memory.
        buffers_.resize(count);
        indicators_.resize(count);
        lengths_.resize(count);
        numeric_.resize(count);
        for (ub4 i = 0; i < count; ++i) {
            void* param = nullptr;
            // The library counts columns from 1, the vectors from 0.
            h_->check(api->ParamGet(stmt_, htype_stmt, h_->err_, &param, i + 1));
            text_t* name = nullptr;
            ub4 name_len = 0;
            ub2 type = 0;
            api->AttrGet(param, dtype_param, &name, &name_len, attr_name, h_->err_);
            ub2 size = 0;
            api->AttrGet(param, dtype_param, &type, nullptr, attr_data_type, h_->err_);
            api->AttrGet(param, dtype_param, &size, nullptr, attr_data_size, h_->err_);
            // The name is not zero-terminated and lives in the parameter descriptor, so it is
            // copied by length before DescriptorFree below.
            columns_.emplace_back(reinterpret_cast<char*>(name), name_len);
            numeric_[i] = type == sqlt_num;
            api->DescriptorFree(param, dtype_param);
            buffers_[i].assign(static_cast<size_t>(column_buffer(type, size)), '\0');
            void* define = nullptr;
            // Asking for sqlt_str makes the client convert each column to text, so numbers and
            // dates arrive in the session formats that open_oracle sets.
            h_->check(api->DefineByPos2(stmt_, &define, h_->err_, i + 1, buffers_[i].data(),
                                        static_cast<sb8>(buffers_[i].size()), sqlt_str, &indicators_[i], &lengths_[i],
                                        nullptr, mode_default));
        }
    }
    ~OracleCursor() override { h_->api_->StmtRelease(stmt_, h_->err_, nullptr, 0, mode_default); }

    const std::vector<std::string>& columns() const override { return columns_; }

    bool next(DBRow& row) override
    {
        // Fills the bound buffers, indicators and lengths for one row; the loop below reads them.
        sword rc = h_->api_->StmtFetch2(stmt_, h_->err_, 1, fetch_next, 0, mode_default);
        if (rc == oci_no_data) return false;
        h_->check(rc);
        row.resize(columns_.size());
        for (size_t i = 0; i < columns_.size(); ++i) {
            // An indicator of -1 marks SQL NULL, for which the buffer's content means nothing.
            if (indicators_[i] == -1) {
                row[i].reset();
                continue;
            }
            // a value that did not fit is never written cut short
            if (indicators_[i] != 0)
                throw OracleError(DBError{0, format("字段[{}]的值过长，无法完整读取", columns_[i])});
            // For a number, "-.25" becomes "-0.25", the zero going in after the sign; a text
            // column holding the same characters is left as it is.
            std::string v(buffers_[i].data(), lengths_[i]);
            // numbers come as ".5"; the usual form has the leading zero
            if (numeric_[i] && (v.rfind(".", 0) == 0)) v.insert(0, "0");
            else if (numeric_[i] && v.rfind("-.", 0) == 0) v.insert(1, "0");
            row[i] = std::move(v);
        }
        return true;
    }

private:
    std::shared_ptr<Handles> h_;
    void* stmt_;
    std::vector<std::string> columns_;
    std::vector<std::string> buffers_;
    std::vector<sb2> indicators_;
    std::vector<ub4> lengths_;
    std::vector<bool> numeric_;
};

class OracleConnection : public DBConnection {
public:
    explicit OracleConnection(std::shared_ptr<Handles> h) : h_(std::move(h)) {}

    std::unique_ptr<DBCursor> execute(const std::string& sql) override
    {
        const Oci* api = h_->api_;
        void* stmt = nullptr;
        h_->check(api->StmtPrepare2(h_->svc_, &stmt, h_->err_, reinterpret_cast<const text_t*>(sql.data()),
                                    static_cast<ub4>(sql.size()), nullptr, 0, ntv_syntax, mode_default));
        ub2 type = 0;
        // The kind of statement decides both how it is executed and whether a cursor can follow.
        api->AttrGet(stmt, htype_stmt, &type, nullptr, attr_stmt_type, h_->err_);
        // A query runs with 0 iterations, since no output buffers are bound until the cursor
        // describes it; another statement needs 1 to be carried out at all.
        sword rc =
            api->StmtExecute(h_->svc_, stmt, h_->err_, type == stmt_select ? 0 : 1, 0, nullptr, nullptr, mode_default);
        if (rc != oci_success && rc != oci_success_with_info) {
            // The message is read before the release, which uses the same error handle and could
            // replace it.
            OracleError e = h_->failure(rc);
            api->StmtRelease(stmt, h_->err_, nullptr, 0, mode_default);
            throw e;
        }
        // The statement has already taken effect here. Code 0 marks this case, and the session
        // setup in open_oracle depends on it.
        if (type != stmt_select) {
            api->StmtRelease(stmt, h_->err_, nullptr, 0, mode_default);
            throw OracleError(DBError{0, "语句没有返回结果集"});
        }
        // From here the cursor is responsible for releasing the statement, even if its constructor
        // throws.
        return std::make_unique<OracleCursor>(h_, stmt);
    }

private:
    std::shared_ptr<Handles> h_;
};

}  // namespace

std::unique_ptr<DBConnection> open_oracle(const std::string& user, const std::string& password,
                                          const std::string& connect)
{
    std::string error;
    const Oci* api = oci(error);
    if (!api) throw OracleError(DBError{0, error});
    // Created before the first handle, so that an exception in a later step frees whatever exists
    // by then.
    auto h = std::make_shared<Handles>(api);
    // Checked by hand because there is no error handle yet from which failure could read a
    // message.
    if (api->EnvNlsCreate(&h->env_, mode_threaded, nullptr, nullptr, nullptr, nullptr, 0, nullptr, al32utf8,
                          al32utf8) != oci_success)
        throw OracleError(DBError{0, "OCIEnvNlsCreate failed"});
    h->check(api->HandleAlloc(h->env_, &h->err_, htype_error, 0, nullptr));
    // The strings are passed with their lengths in bytes, in the UTF-8 character set chosen for
    // the environment above.
    h->check(api->Logon2(h->env_, h->err_, &h->svc_, reinterpret_cast<const text_t*>(user.data()),
                         static_cast<ub4>(user.size()), reinterpret_cast<const text_t*>(password.data()),
                         static_cast<ub4>(password.size()), reinterpret_cast<const text_t*>(connect.data()),
                         static_cast<ub4>(connect.size()), mode_default));
    auto conn = std::make_unique<OracleConnection>(h);
    // dates and times in the export's forms, numbers with a decimal point
    for (const char* setup : {"ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY-MM-DD HH24:MI:SS'",
                              "ALTER SESSION SET NLS_TIMESTAMP_FORMAT = 'YYYY-MM-DD HH24:MI:SS'",
                              "ALTER SESSION SET NLS_NUMERIC_CHARACTERS = '.,'"}) {
        try {
            // ALTER SESSION returns no rows, so execute carries it out and then throws with code
            // 0; a refusal by the server has its own code and ends the opening.
            conn->execute(setup);
        } catch (const OracleError& e) {
            if (e.error.code != 0) throw;  // "no result set" is expected here
        }
    }
    return conn;
}

}  // namespace tavrin
