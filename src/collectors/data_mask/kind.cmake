tavrin_collector(data_mask
  SOURCES data_mask_kind.cpp data_mask.cpp vtable_parser.cpp vtable_copy.cpp deep_mask.cpp security_pool.cpp fake_asset_map.cpp
  GUI gui/data_mask_dialog.cpp gui/deep_mask_dialog.cpp
  ICONS gui/data_mask.png gui/data_mask@2x.png
  LINK tavrin_formats PkgConfig::PUGIXML)
