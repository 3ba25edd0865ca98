#pragma once
// Kinds of PB input file and the brokers' trading systems.
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

enum PBFileType : int {
    PBFileTypeTrealdeal = 0,
    PBFileTypeTentrusts = 1,
    PBFileTypeCC = 2,
    PBFileTypeZJ = 3,
};

enum BrokerType : int {
    BrokerTypeHS = 0,
    BrokerTypeXT = 1,
    BrokerTypeJZ = 2,
    BrokerTypePT = 3,
    BrokerTypeIMS = 4,
};

// Texts of the file kinds (also their default file-name keys), in dialog order.
const std::vector<std::pair<int, std::string>>& pb_file_type_phraseology();
std::string pb_file_type_text(int type);
// The 恒生 field-map section of a file kind; empty when the kind has none.
std::string field_section_map(int type);

// Texts of the brokers, in dialog order.
const std::vector<std::pair<int, std::string>>& broker_type_phraseology();
std::string broker_type_text(int type);

}  // namespace tavrin
