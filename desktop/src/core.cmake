# The core: application runtime (app/) and page bridge (bridge/), with the embedded web assets,
# page scripts and window icon.
file(GLOB QB_CORE_SOURCES CONFIGURE_DEPENDS "${QB_SRC}/app/*.cpp" "${QB_SRC}/bridge/*.cpp")
list(REMOVE_ITEM QB_CORE_SOURCES "${QB_SRC}/app/config.cpp")
qb_library(qb_core ${QB_CORE_SOURCES})
target_link_libraries(qb_core PUBLIC qb_base PkgConfig::BROTLI ICU::uc)

foreach(script transport pattern message_routing page_library core event_dispatcher page_load channel_delivery)
  qb_embed(qb_core bridge_${script}_js "${QB_SRC}/bridge/scripts/${script}.js")
endforeach()
qb_embed(qb_core window_icon_rgba "${QB_SRC}/../icons/window-icon.rgba")

# Every file under QUILLBEAM_ASSETS, brotli-compressed, keyed by its path from that directory.
file(GLOB_RECURSE QB_ASSET_FILES RELATIVE "${QUILLBEAM_ASSETS}" CONFIGURE_DEPENDS "${QUILLBEAM_ASSETS}/*")
list(SORT QB_ASSET_FILES)
set(QB_ASSET_DECLS "")
set(QB_ASSET_ENTRIES "")
set(QB_ASSET_INDEX 0)
foreach(relative ${QB_ASSET_FILES})
  qb_embed(qb_core web_asset_${QB_ASSET_INDEX} "${QUILLBEAM_ASSETS}/${relative}" BROTLI)
  string(REPLACE "\\" "\\\\" key "/${relative}")
  string(REPLACE "\"" "\\\"" key "${key}")
  string(APPEND QB_ASSET_DECLS "extern const std::string_view web_asset_${QB_ASSET_INDEX};\n")
  string(APPEND QB_ASSET_ENTRIES "      {\"${key}\", embedded::web_asset_${QB_ASSET_INDEX}},\n")
  math(EXPR QB_ASSET_INDEX "${QB_ASSET_INDEX} + 1")
endforeach()
file(CONFIGURE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/embedded/asset_table.cpp" CONTENT
"#include \"app/assets.hpp\"

namespace qb::embedded {
@QB_ASSET_DECLS@}

namespace qb {

const EmbeddedAssetTable& embedded_asset_table() {
  static const EmbeddedAssetTable table{{
@QB_ASSET_ENTRIES@  }, {}, {}};
  return table;
}

}  // namespace qb
" @ONLY)
target_sources(qb_core PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/embedded/asset_table.cpp")

if(QUILLBEAM_TESTING)
  add_library(qb_fake_platform STATIC "${QB_TESTS}/support/fake_platform.cpp")
  target_include_directories(qb_fake_platform PUBLIC "${QB_TESTS}" "${QB_SRC}")
  target_link_libraries(qb_fake_platform PUBLIC qb_base)
  qb_unit_tests(core qb_core qb_fake_platform)
endif()
add_subdirectory("${QB_SRC}/main" "modules/main")
