tavrin_collector(pb
  SOURCES pb_kind.cpp condition_pb.cpp filter_pb.cpp pb_transfer.cpp pb_transfer_hs.cpp
          pb_transfer_table.cpp pb_text_reader.cpp pb_text_convert.cpp pb_transfer_xt.cpp pb_transfer_jz.cpp pb_transfer_ptrade.cpp pb_transfer_ims.cpp pb_types.cpp
  GUI gui/pb_dialog.cpp gui/pb_file_type_delegate.cpp
  LINK tavrin_formats)
