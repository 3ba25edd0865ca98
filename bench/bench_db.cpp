// Exports 1,000,000 rows of 10 mixed columns from a local MariaDB server to CSV, and the same
// rows with the mysql command-line client (--batch --raw) for comparison, in the same run.
// Prints rows per second, the peak resident memory of the export, and the ratio.
// Usage: bench_db [ROWS]   (starts and stops its own server on port 43307)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.h"
#include "collectors/db/db_client.h"
#include "collectors/db/filter_db.h"
#include "model/crypt.h"
#include "platform/process.h"
#include "util/log.h"

using namespace tavrin;
using tavrin::bench::peak_rss_kb;
using tavrin::bench::seconds_since;
namespace fs = std::filesystem;

namespace {

// Taken from the source tree's path, not the working directory, because main moves into a
// temporary folder before it calls the script.
const std::string scripts = std::string(TAVRIN_SOURCE_DIR) + "/scripts";
constexpr int port = 43307;

// Runs through the shell, which is what lets callers use `<` and `>` in the command; they treat
// zero as success.
int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

}  // namespace

int main(int argc, char** argv)
{
    // the run is measured, not logged
    log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    // mkdtemp writes the generated name over the six X characters in place, so the template has to
    // be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "tavrin-bench-db-XXXXXX").string();
    fs::path dir = ::mkdtemp(tmpl.data());
    // The relative paths below (create.sql, config/db_template, out) all resolve inside this
    // folder, so the move has to come before any of them is written.
    fs::current_path(dir);
    const std::string server_dir = (dir / "server").string();
    if (sh("bash " + scripts + "/test-mariadb.sh start " + server_dir + " " + std::to_string(port)) != 0) return 1;
    const std::string client = "mariadb --no-defaults -h127.0.0.1 -P" + std::to_string(port) + " -utavrin -pTav-pass-1";
    // The server generates the rows from MariaDB's seq_1_to_N table. Row 10 gets code SH000010,
    // amount 12.3450, trade_date 2021-02-05 and a NULL note. Nine notes in ten hold a comma, so
    // the CSV side has fields to quote. LPAD also cuts to six characters: row 1,000,000 gets
    // SH100000, the code of row 100,000, so only id is unique.
    std::string create =
        "CREATE DATABASE bench; CREATE TABLE bench.big (id INT PRIMARY KEY, code VARCHAR(16), name VARCHAR(32), "
        "amount DECIMAL(18,4), price DOUBLE, qty BIGINT, trade_date DATE, updated DATETIME, flag TINYINT, "
        "note VARCHAR(32)); USE bench; INSERT INTO bench.big SELECT seq, CONCAT('SH', LPAD(seq, 6, '0')), "
        "CONCAT('证券名称', seq % 1000), seq * 1.2345, seq / 7, seq * 100, '2021-01-26' + INTERVAL (seq % 30) DAY, "
        "'2021-01-26 15:00:00' + INTERVAL seq SECOND, seq % 2, IF(seq % 10 = 0, NULL, 'note, with comma') "
        "FROM seq_1_to_" +
        std::to_string(rows) + ";";
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // shell reads it.
    std::ofstream("create.sql") << create;
    if (sh(client + " < create.sql") != 0) return 1;
    // Both sides run this same text, and the ordering gives them the same row sequence. It must
    // stay free of single quotes, because the client command below wraps it in them.
    const std::string query = "select * from bench.big order by id";

    fs::create_directories("config/db_template");
    fs::create_directories("out");
    std::ofstream("config/db_template/big.sql") << query;
    FilterDB filter;
    auto c = std::make_shared<DBClientMySQL>();
    c->address = "127.0.0.1:" + std::to_string(port);
    c->user = "tavrin";
    c->password = Crypt::encrypt("Tav-pass-1");
    filter.client = c;
    auto row = std::make_shared<ConditionDB>();
    row->sql_file = "big.sql";
    row->output_file = "big.csv";
    row->output_path = "out";
    filter.filter_conditions = {row};

    // A peak never falls by itself, so the setup's own peak is read first; the second reading
    // comes before the client starts.
    long long rss_before = peak_rss_kb();
    auto t0 = std::chrono::steady_clock::now();
    filter.run({});
    double ours = seconds_since(t0);
    long long rss_after = peak_rss_kb();

    auto t1 = std::chrono::steady_clock::now();
    // Output goes to a file so that the client pays for writing too. Its time also includes
    // starting the shell and the client and connecting.
    sh(client + " --batch --raw -e '" + query + "' > out/mysql.tsv");
    double theirs = seconds_since(t1);

    std::printf("rows: %ld\n", rows);
    // The rate uses the requested row count, not one read back from the file. file_size throws if
    // the file is missing, so an export without output prints no figure.
    std::printf("tavrin export: %.2f s, %.0f rows/s, file %.1f MB\n", ours, rows / ours,
                static_cast<double>(fs::file_size("out/big.csv")) / 1e6);
    std::printf("mysql --batch --raw: %.2f s, %.0f rows/s, file %.1f MB\n", theirs, rows / theirs,
                static_cast<double>(fs::file_size("out/mysql.tsv")) / 1e6);
    // Above 1 means the export was faster: 3.0 s against 1.5 s prints 2.00.
    std::printf("ratio (mysql time / tavrin time): %.2f\n", theirs / ours);
    std::printf("peak resident memory: %.1f MB before the export, %.1f MB after\n", rss_before / 1024.0,
                rss_after / 1024.0);

    // The server's data lies under dir, so it is stopped before the folder is removed.
    sh("bash " + scripts + "/test-mariadb.sh stop " + server_dir + " " + std::to_string(port));
    fs::current_path("/");
    fs::remove_all(dir);
    return 0;
}
