#pragma once
// What the brokers whose inputs are text tables share (财通PTrade, 中金IMS, 金证): reading a
// table, writing one input file's output under a column list, and noticing when a later
// input file of the same call replaces an earlier one's output. The reader and the
// converter are in pb_text_reader.h and pb_text_convert.h.
#include <map>
#include <memory>
#include <string>

#include "collectors/pb/pb_text_convert.h"
#include "collectors/pb/pb_text_reader.h"
#include "collectors/pb/pb_transfer.h"

namespace tavrin {

// Today's date as output names and date tests use it (YYYYMMDD).
std::string pb_today();

// The outputs written in one call, by the input file that wrote them: a later input writing
// the same output replaces it, with a warning naming both inputs.
class PBOutputsOfCall {
public:
    void written(const std::string& output, const std::string& input);

private:
    std::map<std::string, std::string> by_output_;
};

// The output of one input file for a row (财通PTrade, 中金IMS): opened with the first record
// under the keys of a field-map section, committed whole by finish().
class PBRowOutput {
public:
    PBRowOutput(const ConfIni& conf, std::string section, const ConditionPB& row);
    // A maker of the output's lines, one per thread. Made for the first record: without the
    // section the file fails as a whole (PBMapFailure).
    std::unique_ptr<PBLineMaker> line_maker() const;
    // Adds lines made by such a maker; the file is opened with the first ones.
    void append(const std::string& lines);
    // Writes the file (logged "输出文件：…"), or logs that the input held no record.
    void finish(const std::string& input, PBOutputsOfCall& outputs);

private:
    const ConfIni& conf_;
    std::string section_;
    const ConditionPB& row_;
    std::string path_;
    std::unique_ptr<PBOutput> out_;
};

// Runs `convert` for one input file: a file that cannot be read ("不支持的格式！") writes
// nothing; a missing section and a failed write escape.
template <class Convert>
void convert_text_file(Convert convert)
{
    try {
        convert();
    } catch (const PBMapFailure& f) {
        std::rethrow_exception(f.e);
    } catch (const WriteError&) {
        throw;
    } catch (const std::exception& e) {
        report_unsupported(e);
    }
}

}  // namespace tavrin
