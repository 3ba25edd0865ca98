#pragma once
// 讯投: CSV (UTF-8 with a byte-order mark, else GB18030) and workbook exports; every row
// naming the same output path writes into one file, records mapped by "XT.FieldMap" (each
// output column from the first of its candidate source columns that a record has).
#include "collectors/pb/pb_transfer.h"
#include "collectors/pb/pb_transfer_table.h"
#include "formats/xlsx_reader.h"

#include <functional>

namespace tavrin {

class PBTransferXT : public PBTransfer {
    TAVRIN_RECORD(PBTransferXT)
public:
    PBTransferXT() { broker_type = BrokerTypeXT; }
    void run(const std::vector<ConditionPBPtr>& conditions) override;
    // Converts the rows of one output path into it; Error when the group fails as a whole.
    void transfer(const std::string& output, const std::vector<ConditionPBPtr>& rows);
    // Reads one input file: its column names to `header`, then each record to `record` with a
    // slot (0 or 1) and the string its lines go to; `deliver` takes those lines in file order.
    // Records of a CSV file may be converted on two threads, each with a slot of its own (see
    // convert_pb_text). CSV (UTF-8 with a byte-order mark, else GB18030) or a workbook by its
    // extension, cells in their text forms (880012.0 for the number 880012); an unsupported
    // extension is logged and gives nothing. Error when the file cannot be read. `header` also
    // gets the text reader of a CSV file (none for a workbook), which tells in what encoding
    // the values come.
    void read_records(const std::string& path,
                      const std::function<void(const std::vector<std::string>&, const PBTextReader*)>& header,
                      const std::function<void(PBFieldViews&, int slot, std::string& lines)>& record,
                      const std::function<void(std::string& lines)>& deliver);
};

// Workbook cell values as the PB conversions see them: text as it stands, numbers (and dates,
// as their serial day number) in the shortest form that reads back, whole ones with ".0".
std::optional<std::string> pb_cell_text(const CellValue& v);
// The rows of a workbook's first sheet, by its extension (.xls or .xlsx), each with its index
// (rows without cells may be left out); Error for any other extension or an unreadable file.
void for_each_pb_workbook_row(const std::string& path,
                              const std::function<void(long row, std::vector<CellValue>& cells)>& visit);

}  // namespace tavrin
