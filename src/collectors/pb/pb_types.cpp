/*
 * Holds the fixed tables that pair the numeric kinds of input file and broker with their texts,
 * and picks the configuration section that maps a file kind's fields.
 */
#include "collectors/pb/pb_types.h"

#include "util/text.h"

namespace tavrin {

const std::vector<std::pair<int, std::string>>& pb_file_type_phraseology()
{
    static const std::vector<std::pair<int, std::string>> dict = {{PBFileTypeTrealdeal, "Trealdeal"},
                                                                  {PBFileTypeTentrusts, "Tentrusts"},
                                                                  {PBFileTypeCC, "CC"},
                                                                  {PBFileTypeZJ, "ZJ"}};
    return dict;
}

// PBTransferXT::transfer() uses this text as the first key when it looks for input files, so
// changing one in the table also changes which files are sought.
std::string pb_file_type_text(int type) { return text_of(pb_file_type_phraseology(), type); }

std::string field_section_map(int type)
{
    switch (type) {
    case PBFileTypeTrealdeal: return "HS.FieldMap";
    case PBFileTypeCC: return "HS.FieldMap.CC";
    case PBFileTypeZJ: return "HS.FieldMap.ZJ";
    // PBFileTypeTentrusts lands here along with unknown numbers, so a caller has to handle the
    // empty name.
    default: return {};
    }
}

const std::vector<std::pair<int, std::string>>& broker_type_phraseology()
{
    static const std::vector<std::pair<int, std::string>> dict = {{BrokerTypeHS, "恒生"},
                                                                  {BrokerTypeXT, "讯投"},
                                                                  {BrokerTypeJZ, "金证"},
                                                                  {BrokerTypePT, "财通PTrade"},
                                                                  {BrokerTypeIMS, "中金IMS"}};
    return dict;
}

std::string broker_type_text(int type) { return text_of(broker_type_phraseology(), type); }

}  // namespace tavrin
