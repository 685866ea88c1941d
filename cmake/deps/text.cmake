# Unicode case mapping and character iteration from ICU (root locale, no data files beyond
# the library's own).
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(murmo_core PUBLIC ICU::uc)
